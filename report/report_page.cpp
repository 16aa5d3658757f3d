/*
 * Builds the whole page by running the section writers in a fixed order over one HtmlOutput, which
 * hands the text to the caller's sink. The head goes first and carries the stylesheet, completed
 * with colour rules generated from the palette. The sections after it write markup that relies on
 * those class names, so style and markup have to change together. The output is finished only
 * after the closing tags are written.
 */
#include "report/report_page.h"

#include "report/html_output.h"
#include "report/member_sections.h"
#include "report/network_picture.h"
#include "report/network_section.h"
#include "report/page_parts.h"

#include <array>
#include <string>

namespace vkf {

namespace {

// The groups' colours, told apart by people who see colours differently too (Tableau 10's).
constexpr std::array<std::string_view, coloured_groups + 1> palette{
    "#b1b9c2", "#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
    "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#17becf"};

// Nothing is loaded from anywhere: styles inline, no script, no picture but the page's own SVG.
constexpr std::string_view head = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="vkfriends-history report">
)";

// The class names are shared with the code that writes the markup, so renaming one here means
// renaming it there. Two rules use "left" for different things: under .names it aligns a label's
// text, and around .s it colours a sign. The .g and .e colour rules are absent because
// write_palette adds them. The raw string ends at the first closing parenthesis followed by a
// double quote, so no rule may contain that pair.
constexpr std::string_view style = R"(@page { size: A4; margin: 14mm; }
body { font: 14px/1.45 "DejaVu Sans", "Noto Sans", Arial, sans-serif; color: #1f2328; background: #fff;
  max-width: 62rem; margin: 0 auto; padding: 1.5rem; }
h1 { font-size: 1.6rem; margin: 0 0 .2rem; }
h2 { font-size: 1.25rem; border-bottom: 2px solid #d0d7de; padding-bottom: .2rem; margin: 2rem 0 .6rem; }
h3 { font-size: 1rem; margin: 1.2rem 0 .3rem; }
a { color: #0550ae; text-decoration: none; }
.period, .note, .legend { color: #57606a; }
.figures { display: grid; grid-template-columns: repeat(3, 1fr); gap: .6rem; margin: 1rem 0; }
.figures div { border: 1px solid #d0d7de; border-radius: 6px; padding: .5rem .8rem; }
.figures dt { color: #57606a; font-size: .8rem; }
.figures dd { margin: 0; font-size: 1.5rem; font-weight: 600; }
table { border-collapse: collapse; width: 100%; font-size: .85rem; }
th, td { text-align: left; padding: .2rem .45rem; border-bottom: 1px solid #eaeef2; vertical-align: middle; }
th { border-bottom: 2px solid #d0d7de; }
.n, .v { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.id { color: #57606a; font-size: .85em; }
.gain { color: #1a7f37; }
.loss { color: #cf222e; }
.trend { white-space: nowrap; }
.trend .v { display: inline-block; min-width: 3.2em; }
.none { color: #57606a; }
.spark { vertical-align: middle; }
.spark path { fill: none; stroke: #0969da; stroke-width: 1.5; stroke-linejoin: round; }
.spark circle { fill: #0969da; }
svg.network { display: block; width: 100%; height: auto; max-height: 240mm; border: 1px solid #d0d7de;
  border-radius: 6px; margin: .6rem 0; }
svg.network path { fill: none; stroke-width: .7; stroke-opacity: .35; }
svg.sparse path { stroke-width: 1.4; stroke-opacity: .6; }
.p { stroke: #fff; stroke-width: .6; }
.m { stroke: #1f2328; stroke-width: 1.8; }
.names text { font-size: 14px; fill: #1f2328; paint-order: stroke; stroke: #fff; stroke-width: 3px;
  stroke-linejoin: round; }
.names .left { text-anchor: end; }
.swatch { display: inline-block; width: .8em; height: .8em; border-radius: 50%; vertical-align: -.05em; }
.legend svg { vertical-align: -.1em; }
ul.changes { list-style: none; padding: 0; margin: .2rem 0; columns: 2; column-gap: 1.5rem; font-size: .85rem; }
ul.changes li { break-inside: avoid; }
.t { color: #57606a; font-variant-numeric: tabular-nums; }
.s { display: inline-block; width: 1em; text-align: center; font-weight: 700; }
.joined .s { color: #1a7f37; }
.left .s { color: #cf222e; }
.state .s, .st { color: #9a6700; }
.more { color: #57606a; font-style: italic; }
.tally { margin: 0; font-size: .85rem; }
footer { margin-top: 2.5rem; color: #57606a; font-size: .8rem; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  a { color: inherit; }
  h2, h3 { break-after: avoid; }
  tr, li, .figures div, svg { break-inside: avoid; }
}
)";

// Each group's colour for its nodes, its friendships and its swatch.
void write_palette(HtmlOutput& out) {
    // Entry 0 is the grey that groups beyond coloured_groups fall back to, so the index is also
    // the class number. Group 1 gives .g1 a fill, .e1 a stroke and .swatch.g1 a background, all
    // #4e79a7; the swatch needs its own rule because it is an HTML span, which fill does not
    // colour. Raising coloured_groups without adding colours still compiles, but leaves the new
    // entries empty and their rules without a value.
    for (std::size_t group = 0; group < palette.size(); ++group) {
        const std::string number = std::to_string(group);
        out.raw(".g").raw(number).raw(" { fill: ").raw(palette.at(group)).raw("; } .e").raw(number);
        out.raw(" { stroke: ").raw(palette.at(group)).raw("; } .swatch.g").raw(number).raw(" { background: ");
        out.raw(palette.at(group)).raw("; }\n");
    }
}

// Writes everything from the doctype to the end of the page header and leaves body open;
// write_report_page closes it after the footer.
void write_head(HtmlOutput& out, const HistoryReport& report) {
    out.raw(head).raw("<title>Friend lists from ").raw(page_day(report.since)).raw(" to ");
    // The style element stays open here so that the rules from write_palette land inside it; the
    // next raw text closes it.
    out.raw(page_day(report.until)).raw("</title>\n<style>\n").raw(style);
    write_palette(out);
    out.raw(
        "</style>\n</head>\n<body>\n<header>\n<h1>Friend lists</h1>\n<p class=\"period\">From <time "
        "datetime=\"");
    // The attribute takes the full ISO time for machines, while the visible text is the shorter
    // form without seconds.
    out.raw(iso_time(report.since))
        .raw("\">")
        .raw(page_time(report.since))
        .raw("</time> to <time datetime=\"");
    out.raw(iso_time(report.until)).raw("\">").raw(page_time(report.until)).raw("</time></p>\n</header>\n");
}

// The sign is written only for a value above zero, so a quiet period shows 0 and not +0.
void figure(HtmlOutput& out, std::string_view name, std::string_view sign, std::int64_t value) {
    out.raw("<div><dt>")
        .raw(name)
        .raw("</dt><dd>")
        .raw(value > 0 ? sign : "")
        .count(value)
        .raw("</dd></div>\n");
}

// The six figures fill two rows of the stylesheet's three-column grid; adding one starts a third
// row.
void write_glance(HtmlOutput& out, const HistoryReport& report) {
    out.raw("<section id=\"glance\">\n<h2>The period at a glance</h2>\n<dl class=\"figures\">\n");
    figure(out, "Members", "", static_cast<std::int64_t>(report.members.size()));
    figure(out, "Nights recorded", "", static_cast<std::int64_t>(report.nights.size()));
    figure(out, "People on their lists at the end", "", report.people_at_end);
    figure(out, "Friendships gained", "+", report.gained);
    // The loss is passed as a positive count and gets its minus sign from the text: 12 lost
    // friendships show as minus 12, none as a plain 0.
    figure(out, "Friendships lost", "\xE2\x88\x92", report.lost);
    figure(out, "Friends who became deleted or banned", "", report.deactivated);
    out.raw("</dl>\n</section>\n");
}

}  // namespace

// The drawing must belong to this report: its points and groups are matched to
// report.network.people by position alone.
void write_report_page(const HistoryReport& report, const NetworkDrawing& drawing, const GraphSink& sink) {
    HtmlOutput out(sink);
    write_head(out, report);
    write_glance(out, report);
    write_members_section(out, report);
    // Both network sections describe the end of the period, so they stand together between the
    // members and the changes.
    write_network_section(out, report, drawing);
    write_shared_section(out, report);
    write_changes_section(out, report);
    out.raw(
        "<footer>Made by vkfriends-history report from the lists its history holds. Every time is UTC; a "
        "night is a day on which a list was read.</footer>\n</body>\n</html>\n");
    // Comes after the last raw text, since nothing may be added to the page once the output is
    // finished.
    out.finish();
}

}  // namespace vkf
