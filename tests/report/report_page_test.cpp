// The report's page: text from outside escaped wherever it lands, links built from ids alone, the
// counts and the small lines as written, the sections' bounds told.
#include "report/report_page.h"

#include "report/html_output.h"
#include "report/member_sections.h"

#include "friends/friend_builder.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// append_html_text adds to the string it is given, so each case starts from an empty one.
std::string html_text(std::string_view text) {
    std::string out;
    vkf::append_html_text(out, text);
    return out;
}

TEST(HtmlText, EveryNameIsTextWhereverItLands) {
    struct Case {
        std::string name;
        std::string html;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // A malformed sequence costs one U+FFFD for each byte: FF FE gives two, the surrogate ED A0 80
    // three. A noncharacter is well formed and gives one for all its bytes. Each control character
    // becomes one space, so the six after "a" and the added NUL make seven. Some literals are
    // split because a hex escape would otherwise take in a following letter such as the "e" of
    // "evil".
    const std::vector<Case> cases{
        {"Анна Ли", "Анна Ли"},
        {"<script>document.title='x'</script>", "&lt;script&gt;document.title=&#39;x&#39;&lt;/script&gt;"},
        {"</svg><a href=x>", "&lt;/svg&gt;&lt;a href=x&gt;"},
        {"\" onload=\"alert(1)", "&quot; onload=&quot;alert(1)"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"\xE2\x80\xAE"
         "evil",
         fffd + "evil"},  // U+202E turns what follows around
        {"a\xE2\x81\xA6"
         "b\xE2\x81\xA9",
         "a" + fffd + "b" + fffd},  // an isolate and its end
        {"a\xE2\x80\x8F"
         "b",
         "a\xE2\x80\x8F"
         "b"},  // a right-to-left mark reorders nothing after
        {std::string("a\x01\t\n\r\x1F\x7F", 7) + std::string(1, '\0') + "b", "a       b"},
        {"a\xC2\x85"
         "b\xC2\x9F",
         "a b "},  // C1 controls
        {"bad\xFF\xFEtail", "bad" + fffd + fffd + "tail"},
        {"cut\xD0", "cut" + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},                              // a surrogate is no character
        {"\xEF\xBF\xBE\xEF\xB7\x90\xF0\x9F\xBF\xBF", fffd + fffd + fffd},  // noncharacters
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_text(c.name), c.html);
    }
}

TEST(HtmlText, CountsHaveTheirThousandsApart) {
    EXPECT_EQ(vkf::grouped_count(0), "0");
    EXPECT_EQ(vkf::grouped_count(999), "999");
    EXPECT_EQ(vkf::grouped_count(1000), "1,000");
    EXPECT_EQ(vkf::grouped_count(1234567), "1,234,567");
    // The minus sign is not counted as a digit when the groups are made.
    EXPECT_EQ(vkf::grouped_count(-12345), "-12,345");
}

std::string sparkline(const std::vector<std::optional<std::int64_t>>& nights) {
    std::string page;
    // The lambda holds page by reference, so page is declared before out; it is read after
    // finish().
    vkf::HtmlOutput out([&page](std::string_view block) { page.append(block); });
    vkf::write_sparkline(out, nights);
    out.finish();
    return page;
}

TEST(Sparkline, AGapIsNoDropToZeroAndANightAloneIsADot) {
    const std::string head =
        R"(<svg class="spark" width="120" height="24" viewBox="0 0 120 24" aria-hidden="true"><path d=")";
    // Five nights share the width from 3 to 117, so they stand 28.5 apart, the empty ones
    // included: the third is at 60.0. Counts 1 to 4 fill the height from 21 up to 3, which puts 3
    // at 21 - 18 * 2/3 = 9.0. The first night has no neighbour to draw a line to, hence the
    // circle.
    EXPECT_EQ(sparkline({1, std::nullopt, 3, 4, std::nullopt}),
              head + R"(M3.0 21.0M60.0 9.0L88.5 3.0"/><circle cx="3.0" cy="21.0" r="1.5"/></svg>)");
    // A count that hardly moves draws a line that hardly moves.
    EXPECT_EQ(sparkline({100, 101}), head + R"(M3.0 13.8L117.0 12.0"/></svg>)");
    // With no counts at all the path stays empty and no dot is drawn.
    EXPECT_EQ(sparkline({std::nullopt, std::nullopt}), head + R"("/></svg>)");
}

TUser named(std::int64_t id, std::string_view first, std::string_view last) {
    return vkf::make_friend(id, first, last);
}

// A report whose every name is hostile: each member, each person drawn and shared, each change.
vkf::HistoryReport hostile_report(const std::vector<std::string>& names) {
    vkf::HistoryReport report;
    report.since = *vkf::parse_when("2026-03-01T03:00:00Z");
    report.until = *vkf::parse_when("2026-03-02T03:00:00Z");
    report.nights = {report.since, report.until};
    // Member i gets id i + 1 and position i among the people, which the friendships below rely on.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto id = static_cast<std::int64_t>(i + 1);
        vkf::MemberCounts member;
        member.id = id;
        member.person = named(id, names[i], "M");
        member.start = 2;
        member.end = 3;
        member.gained = 1;
        member.nights = {2, 3};
        report.members.push_back(member);
        report.network.people.push_back({id, member.person, true, "active", 0});
    }
    // The added 100 keeps this id clear of the members' ids: five names use 1 to 5 and the shared
    // person gets 105. names must not be empty, since its last entry is used again here.
    const auto shared_id = static_cast<std::int64_t>(names.size() + 100);
    const TUser shared = named(shared_id, names.back(), "S");
    report.network.people.push_back({shared_id, shared, false, "banned", 2});
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        // Both ends are positions in network.people, not ids. The shared person was pushed after
        // the members and so stands at names.size().
        report.network.friendships.push_back({i, static_cast<std::uint32_t>(names.size())});
    }
    report.shared.push_back({shared, {1, 2}});
    // One change is listed, and the 150 comes out on the page as "and 150 more".
    report.changes.push_back({0, {{report.until, vkf::ChangeKind::joined, shared, ""}}, 150});
    return report;
}

// One point and one group for each person, evenly spaced on a level line: six people get 0, 1/6
// and so on up to 5/6. With no people the loop does not run, so nothing is divided by zero.
vkf::NetworkDrawing drawing_of(std::size_t people) {
    vkf::NetworkDrawing drawing;
    for (std::size_t i = 0; i < people; ++i) {
        drawing.points.push_back({static_cast<double>(i) / static_cast<double>(people), 0.5});
        drawing.groups.push_back(1);
    }
    return drawing;
}

std::string page_of(const vkf::HistoryReport& report) {
    std::string page;
    // The drawing is sized from the report's own people, so there is a point for each of them.
    vkf::write_report_page(report, drawing_of(report.network.people.size()),
                           [&page](std::string_view block) { page.append(block); });
    return page;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moving on by one character counts overlapping matches too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ReportPage, NamesStayTextAndLinksComeFromIdsAlone) {
    const std::vector<std::string> names{"<script>document.title='pwned'</script>", "</svg></section><h1>x",
                                         "\" onload=\"alert(1)", "javascript:alert(1)",
                                         "\xE2\x80\xAEgnp.exe"};
    const std::string page = page_of(hostile_report(names));
    // rfind with position 0 can match at the very start alone, so this checks that the page begins
    // with these lines and has its content policy ahead of whatever follows.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                         "style-src 'unsafe-inline'\">\n",
                         0),
              0U);
    EXPECT_EQ(count_of(page, "<script"), 0U);
    EXPECT_EQ(count_of(page, "<h1>"), 1U);
    // The second name closes an svg and a section. Left unescaped, it would make the closing tags
    // outnumber the opening ones here and in the next check.
    EXPECT_EQ(count_of(page, "</section>"), count_of(page, "<section"));
    EXPECT_EQ(count_of(page, "</svg>"), count_of(page, "<svg"));
    EXPECT_EQ(count_of(page, "\xE2\x80\xAE"), 0U);
    EXPECT_EQ(count_of(page, "<title>"), 1 + names.size() + 1);  // the page's, one per person drawn
    EXPECT_NE(page.find("<title>&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt; M</title>"),
              std::string::npos);
    // The shared person carries the last name, whose right-to-left override must come out as
    // U+FFFD.
    EXPECT_NE(page.find("<title>\xEF\xBF\xBDgnp.exe S (banned)</title>"), std::string::npos);
    EXPECT_NE(page.find("<bdi>&quot; onload=&quot;alert(1) M</bdi>"), std::string::npos);
    // Every address is a profile's, made of the id.
    const std::regex href(R"re(href="([^"]*)")re");
    std::size_t links = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
        // regex_match must cover the whole address, so nothing may follow the digits of the id.
        EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex(R"(https://vk\.com/id\d+)"))) << (*it)[1];
        ++links;
    }
    // Without a lower bound, a page with no links would pass the loop above unnoticed. Five names
    // call for at least 11.
    EXPECT_GT(links, 2 * names.size());
    EXPECT_NE(page.find("<li class=\"more\">and 150 more</li>"), std::string::npos);
    EXPECT_NE(page.find("<title>Friend lists from 2026-03-01 to 2026-03-02</title>"), std::string::npos);
}

TEST(ReportPage, EmptySectionsSaySoAndTheLeftOutAreCounted) {
    // The network keeps its two people, so just the shared and changed lists are empty.
    vkf::HistoryReport report = hostile_report({"Anna"});
    report.shared.clear();
    report.changes.clear();
    report.network.left_out = 1234;
    // This number is repeated in the sentence for the empty section, "on 3 or more".
    report.least = 3;
    const std::string page = page_of(report);
    EXPECT_NE(page.find("<p>Nobody is on 3 or more of the members' lists at the end of the period.</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<p>No list changed in the period.</p>"), std::string::npos);
    EXPECT_NE(page.find("<strong>1,234 more people on that many lists are left out</strong>"),
              std::string::npos);
    // Building the page again from the same report must give the same bytes, so nothing such as
    // the current time may get into it.
    EXPECT_EQ(page, page_of(report));
}

}  // namespace
