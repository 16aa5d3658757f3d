/*
 * Writes two sections of the report from a HistoryReport: a table with one row for each member,
 * and lists of the changes in each member's friends. A row shows the counts and a small SVG line,
 * for which write_sparkline asks SparkScale to turn night numbers and counts into pixels. A night
 * without a value is a list that was not read; it breaks the line and takes no part in the scale.
 * Names, ids, times and the table head come from the page_parts helpers, so both sections show a
 * person the same way.
 */
#include "report/member_sections.h"

#include "report/page_parts.h"

#include <algorithm>
#include <array>
#include <limits>

namespace vkf {

namespace {

// The line's box, in the page's pixels.
constexpr double line_width = 120;
// write_sparkline repeats the width and height as literals in its svg tag, so a change here must
// be made there too.
constexpr double line_height = 24;
// Wider than the 1.5 radius of a lone night's dot, so a dot at the edge of the scale is not cut
// off.
constexpr double line_margin = 3;

constexpr std::string_view minus = "\xE2\x88\x92";  // U+2212, as wide as the plus

// The line's scale: the nights from left to right, the lowest count at the foot, the highest at the top.
class SparkScale {
  public:
    // Reads the nights once for their lowest and highest count. When none was read, low_ stays
    // above high_, the widening is skipped, and y() must not be called.
    explicit SparkScale(const std::vector<std::optional<std::int64_t>>& nights) : nights_(nights.size()) {
        for (const auto& night : nights) {
            if (night) {
                low_ = std::min(low_, *night);
                high_ = std::max(high_, *night);
            }
        }
        // A friend or two more or less is no cliff: the line spans a tenth of the count at least.
        const std::int64_t least_span = std::max<std::int64_t>(high_ / 10, 2);
        // Counts from 100 to 103 span 3 where 10 is the least, so widen is 7: low_ becomes 97 and
        // high_ 107. The least span of 2 also keeps y() from dividing by zero when all counts are
        // equal.
        if (high_ >= low_ && high_ - low_ < least_span) {
            const std::int64_t widen = least_span - (high_ - low_);
            low_ -= widen / 2;
            high_ += widen - widen / 2;
        }
    }

    [[nodiscard]] double x(std::size_t night) const {
        // A single night has no distance to share out and would divide by zero, so it sits in the
        // middle, at 60. Three nights lie at 3, 60 and 117.
        if (nights_ < 2) {
            return line_width / 2;
        }
        return line_margin +
               (line_width - 2 * line_margin) * static_cast<double>(night) / static_cast<double>(nights_ - 1);
    }

    [[nodiscard]] double y(std::int64_t value) const {
        const double share = static_cast<double>(value - low_) / static_cast<double>(high_ - low_);
        // SVG's y grows downwards, so the share is subtracted: the lowest count lands at 21 and
        // the highest at 3.
        return line_height - line_margin - share * (line_height - 2 * line_margin);
    }

  private:
    std::size_t nights_;
    std::int64_t low_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t high_ = std::numeric_limits<std::int64_t>::min();
};

// Writes the seven cells in the order of the head in write_members_section; a column added to one
// must be added to the other. The sign is left off a zero, so an unchanged member shows a plain 0.
void write_member_row(HtmlOutput& out, const MemberCounts& member) {
    out.raw("<tr><td>");
    person_link(out, member.person);
    out.raw("</td><td>");
    person_id(out, member.person);
    out.raw("</td><td class=\"n\">").count(member.start).raw("</td><td class=\"n\">").count(member.end);
    out.raw("</td><td class=\"n gain\">").raw(member.gained > 0 ? "+" : "").count(member.gained);
    out.raw("</td><td class=\"n loss\">").raw(member.lost > 0 ? minus : "").count(member.lost);
    out.raw("</td><td class=\"trend\">");
    const auto first =
        std::ranges::find_if(member.nights, [](const auto& night) { return night.has_value(); });
    const auto last = std::find_if(member.nights.rbegin(), member.nights.rend(),
                                   [](const auto& night) { return night.has_value(); });
    // One night read is enough for both searches to succeed, so this check covers last as well as
    // first. The early return has to close the cell and the row itself.
    if (first == member.nights.end()) {
        out.raw("<span class=\"none\">not read in the period</span></td></tr>\n");
        return;
    }
    // The numbers beside the line are the first and last counts that were read, which need not
    // fall on the first and last nights.
    out.raw("<span class=\"v\">").count(**first).raw("</span> ");
    write_sparkline(out, member.nights);
    out.raw(" <span class=\"v\">").count(**last).raw("</span></td></tr>\n");
}

void write_change(HtmlOutput& out, const ReportChange& change) {
    static constexpr std::array<std::string_view, 3> classes{"joined", "left", "state"};
    static constexpr std::array<std::string_view, 3> signs{"+", minus, "!"};
    // The kind's number indexes both arrays, so their order must follow ChangeKind. A kind added
    // without a class and a sign makes at() throw.
    const auto kind = static_cast<std::size_t>(change.kind);
    out.raw(R"(<li class=")").raw(classes.at(kind)).raw(R"("><span class="t">)").raw(page_time(change.at));
    out.raw("</span> <span class=\"s\">").raw(signs.at(kind)).raw("</span> ");
    person_link(out, change.person);
    out.raw(" ");
    person_id(out, change.person);
    if (change.kind == ChangeKind::state) {
        // The state goes through text() because it is outside text; "active" here means a return
        // to use and is worded so.
        out.raw(" <span class=\"st\">")
            .text(change.state == "active" ? "in use again" : change.state)
            .raw("</span>");
    }
    out.raw("</li>\n");
}

}  // namespace

void write_sparkline(HtmlOutput& out, const std::vector<std::optional<std::int64_t>>& nights) {
    const SparkScale scale(nights);
    // Answers false past the end as well, so the dot loop may ask about i + 1 on the last night.
    const auto read = [&nights](std::size_t i) { return i < nights.size() && nights[i].has_value(); };
    out.raw(R"(<svg class="spark" width="120" height="24" viewBox="0 0 120 24" aria-hidden="true">)");
    out.raw("<path d=\"");
    for (std::size_t i = 0; i < nights.size(); ++i) {
        if (read(i)) {
            // M lifts the pen and L draws from the point before. With nights 5, none, 7, 8 the
            // path is M, M, L: the line joins the last two, and the first night gets a dot from
            // the loop below.
            out.raw(i == 0 || !read(i - 1) ? "M" : "L")
                .coordinate(scale.x(i))
                .raw(" ")
                .coordinate(scale.y(*nights[i]));
        }
    }
    out.raw("\"/>");
    // A night read between two that were not draws no line: a dot shows it.
    for (std::size_t i = 0; i < nights.size(); ++i) {
        if (read(i) && (i == 0 || !read(i - 1)) && !read(i + 1)) {
            out.raw("<circle cx=\"").coordinate(scale.x(i)).raw("\" cy=\"").coordinate(scale.y(*nights[i]));
            out.raw(R"(" r="1.5"/>)");
        }
    }
    out.raw("</svg>");
}

void write_members_section(HtmlOutput& out, const HistoryReport& report) {
    out.raw("<section id=\"members\">\n<h2>Each member</h2>\n");
    out.raw("<p class=\"note\">Friends are the lines of each list as read. The line runs over the ")
        .count(static_cast<std::int64_t>(report.nights.size()))
        .raw(" nights of the period; a gap is a night the member's list was not read.</p>\n");
    out.raw("<table class=\"members\">");
    // The four columns marked true are the ones whose cells write_member_row gives the class "n".
    table_head(out, {{"Member"},
                     {"Id"},
                     {"Start", true},
                     {"End", true},
                     {"Gained", true},
                     {"Lost", true},
                     {"Night by night"}});
    out.raw("<tbody>\n");
    for (const MemberCounts& member : report.members) {
        write_member_row(out, member);
    }
    out.raw("</tbody></table>\n</section>\n");
}

void write_changes_section(HtmlOutput& out, const HistoryReport& report) {
    out.raw("<section id=\"changes\">\n<h2>The period's changes</h2>\n");
    if (report.changes.empty()) {
        out.raw("<p>No list changed in the period.</p>\n</section>\n");
        return;
    }
    for (const MemberChanges& changes : report.changes) {
        // The changes name their member by its place in report.members, so that list must keep its
        // order once the changes are built; a place outside it throws.
        const MemberCounts& member = report.members.at(changes.member);
        out.raw("<div class=\"member-changes\"><h3>");
        person_link(out, member.person);
        out.raw(" ");
        person_id(out, member.person);
        out.raw("</h3>\n<p class=\"tally\"><span class=\"gain\">")
            .count(member.gained)
            .raw(" joined</span>, ");
        out.raw("<span class=\"loss\">").count(member.lost).raw(" left</span>, ");
        out.count(member.deactivated).raw(" became deleted or banned</p>\n<ul class=\"changes\">\n");
        for (const ReportChange& change : changes.shown) {
            write_change(out, change);
        }
        // The tally above comes from the member's own counts, not from the length of the shown
        // list, and this line accounts for the changes left out of that list.
        if (changes.more > 0) {
            out.raw("<li class=\"more\">and ")
                .count(static_cast<std::int64_t>(changes.more))
                .raw(" more</li>\n");
        }
        out.raw("</ul></div>\n");
    }
    out.raw("</section>\n");
}

}  // namespace vkf
