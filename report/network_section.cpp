/*
 * Appends two HTML sections to the output, the network with its groups and the shared audience,
 * and keeps nothing between calls. People are handled as places in network.people, and the same
 * place indexes the drawing's groups and the degrees, so all three must run in parallel. The
 * degrees are computed once and passed to both the picture and the grouping, so both rest on the
 * same numbers. When there is nobody to show, a section ends early but still closes its tag.
 */
#include "report/network_section.h"

#include "report/network_picture.h"
#include "report/page_parts.h"

#include <algorithm>
#include <string>

namespace vkf {

namespace {

// Groups listed under the picture, and the best-connected people named for each.
constexpr std::size_t listed_groups = 20;
// A group with fewer people names all of them, because write_group stops at whichever limit comes
// first.
constexpr std::size_t best_connected = 5;

// Its number is not stored: it is the group's index in the vector that groups_of returns.
struct Group {
    std::vector<std::size_t> people;  // places in the network, the best connected first
    // How many of the people are members; never more than people.size().
    std::size_t members = 0;
};

// The groups of two people or more, numbered as drawn, each with its people.
std::vector<Group> groups_of(const ReportNetwork& network, const NetworkDrawing& drawing,
                             const std::vector<std::size_t>& degrees) {
    // Numbers start at 1 and n people form at most n groups, so n + 1 slots hold every number.
    // Three people in groups 1, 1 and 2 give four slots of sizes 0, 2, 1 and 0.
    std::vector<Group> groups(drawing.groups.size() + 1);
    for (std::size_t i = 0; i < drawing.groups.size(); ++i) {
        // at() throws std::out_of_range for a number above the count of people, where [] would
        // write outside the vector.
        Group& group = groups.at(drawing.groups[i]);
        group.people.push_back(i);
        group.members += network.people[i].member ? 1 : 0;
    }
    for (Group& group : groups) {
        // Places were added in ascending order and the sort is stable, so people with equal
        // degrees keep the network's order and the output is repeatable. Places 0, 1, 2 with
        // degrees 2, 5, 5 become 1, 2, 0.
        std::ranges::stable_sort(
            group.people, [&degrees](std::size_t a, std::size_t b) { return degrees[a] > degrees[b]; });
    }
    // One-person groups and empty slots are still in the result; write_groups tells them apart by
    // size.
    return groups;
}

void write_summary(HtmlOutput& out, const HistoryReport& report) {
    const ReportNetwork& network = report.network;
    // count_if returns a signed count, so the subtraction below stays signed: 120 people with 8
    // members give 112 others.
    const auto members =
        std::ranges::count_if(network.people, [](const NetworkPerson& p) { return p.member; });
    out.raw("<p>").count(static_cast<std::int64_t>(network.people.size())).raw(" people: ");
    out.count(members).raw(members == 1 ? " member" : " members").raw(" and the ");
    out.count(static_cast<std::int64_t>(network.people.size()) - members).raw(" people on at least ");
    out.count(static_cast<std::int64_t>(report.least)).raw(" of their lists, with the ");
    out.count(static_cast<std::int64_t>(network.friendships.size())).raw(" friendships among them.");
    // Without this sentence a reader could not tell that the picture holds only part of those who
    // qualify.
    if (network.left_out > 0) {
        out.raw(" <strong>").count(static_cast<std::int64_t>(network.left_out));
        out.raw(" more people on that many lists are left out</strong>: the picture holds the ");
        out.count(static_cast<std::int64_t>(network.people.size()))
            .raw(", members first, on the most lists.");
    }
    out.raw("</p>\n");
}

// The samples use the classes m, p and g0 of the page's stylesheet, so they follow any change of
// style there; g0 is the grey of groups without their own colour.
void write_legend(HtmlOutput& out) {
    out.raw(
        "<p class=\"legend\"><svg width=\"12\" height=\"12\" viewBox=\"0 0 12 12\" aria-hidden=\"true\">"
        "<rect class=\"m g0\" x=\"1.5\" y=\"1.5\" width=\"9\" height=\"9\"/></svg> member "
        "<svg width=\"12\" height=\"12\" viewBox=\"0 0 12 12\" aria-hidden=\"true\"><circle class=\"p g0\" "
        "cx=\"6\" cy=\"6\" r=\"4.5\"/></svg> friend on their lists. A node's size is its friendships in the "
        "picture, its colour its group (below). Each links to the profile; its name shows when the pointer "
        "rests on it.</p>\n");
}

void write_group(HtmlOutput& out, const ReportNetwork& network, const Group& group, std::size_t number) {
    // Only the colour falls back, not the printed number: group 10 gets g10, while group 11 gets
    // g0 and still reads 11.
    out.raw("<tr><td><span class=\"swatch g").raw(std::to_string(number <= coloured_groups ? number : 0));
    out.raw("\"></span> ").count(static_cast<std::int64_t>(number)).raw("</td><td class=\"n\">");
    out.count(static_cast<std::int64_t>(group.people.size())).raw("</td><td class=\"n\">");
    out.count(static_cast<std::int64_t>(group.members)).raw("</td><td>");
    for (std::size_t k = 0; k < group.people.size() && k < best_connected; ++k) {
        out.raw(k > 0 ? ", " : "");
        // group.people holds places, not ids, hence the lookup through network.people.
        person_link(out, network.people[group.people[k]].person);
    }
    out.raw("</td></tr>\n");
}

void write_groups(HtmlOutput& out, const ReportNetwork& network, const std::vector<Group>& groups) {
    out.raw("<h3>Groups</h3>\n");
    std::size_t alone = 0;
    std::size_t listed = 0;
    std::size_t unlisted = 0;
    std::size_t unlisted_people = 0;
    // Starts at 1 because slot 0 belongs to no numbered group. With 25 groups of two or more,
    // listed ends at 20 and unlisted at 5.
    for (std::size_t number = 1; number < groups.size(); ++number) {
        const std::size_t size = groups[number].people.size();
        alone += size == 1 ? 1 : 0;
        // This test must come before listed is raised below. The 20th group sees 19 here and is
        // listed; were the order reversed, it would see 20 and be counted as unlisted too.
        if (size > 1 && listed == listed_groups) {
            ++unlisted;
            unlisted_people += size;
        }
        listed += size > 1 && listed < listed_groups ? 1 : 0;
    }
    // Everyone is alone in this case, so the sentence covers them and the count of people without
    // friendships is not written.
    if (listed == 0) {
        out.raw("<p>No group: nobody in the picture has a friend in it.</p>\n");
        return;
    }
    out.raw(
        "<p class=\"note\">Found by community detection (Leiden, on modularity): people with more "
        "friendships among themselves than with the rest.</p>\n<table class=\"groups\">");
    table_head(out, {{"Group"}, {"People", true}, {"Members", true}, {"Best connected"}});
    out.raw("<tbody>\n");
    // Rows follow the group numbers, and nothing here sorts by size: the "smaller groups" sentence
    // below relies on larger groups having lower numbers. The loop ends once as many rows are
    // written as were counted above.
    for (std::size_t number = 1, shown = 0; number < groups.size() && shown < listed; ++number) {
        if (groups[number].people.size() > 1) {
            write_group(out, network, groups[number], number);
            ++shown;
        }
    }
    out.raw("</tbody></table>\n");
    if (unlisted > 0) {
        out.raw("<p>And ").count(static_cast<std::int64_t>(unlisted)).raw(" smaller groups of ");
        out.count(static_cast<std::int64_t>(unlisted_people)).raw(" people in all.</p>\n");
    }
    if (alone > 0) {
        out.raw("<p>")
            .count(static_cast<std::int64_t>(alone))
            .raw(alone == 1 ? " person has" : " people have");
        out.raw(" no friendship in the picture.</p>\n");
    }
}

// The member's name from the report's members, which are in ascending id order.
const TUser* member_named(const HistoryReport& report, std::int64_t id) {
    // A binary search that gives the first member whose id is not below the wanted one, so
    // equality still has to be checked. The pointer leads into report.members and is good only
    // while that vector lives unchanged.
    const auto found = std::ranges::lower_bound(report.members, id, {}, &MemberCounts::id);
    return found != report.members.end() && found->id == id ? &found->person : nullptr;
}

}  // namespace

void write_network_section(HtmlOutput& out, const HistoryReport& report, const NetworkDrawing& drawing) {
    out.raw("<section id=\"network\">\n<h2>The network on ").raw(page_time(report.until)).raw("</h2>\n");
    write_summary(out, report);
    if (report.network.people.empty()) {
        out.raw("</section>\n");
        return;
    }
    const std::vector<std::size_t> degrees = degrees_of(report.network);
    write_network_picture(out, report.network, drawing, degrees);
    write_legend(out);
    // The groups are a temporary that lives until write_groups returns, which is long enough
    // because nothing keeps a reference to them.
    write_groups(out, report.network, groups_of(report.network, drawing, degrees));
    out.raw("</section>\n");
}

void write_shared_section(HtmlOutput& out, const HistoryReport& report) {
    out.raw("<section id=\"shared\">\n<h2>The shared audience</h2>\n");
    if (report.shared.empty()) {
        out.raw("<p>Nobody is on ").count(static_cast<std::int64_t>(report.least));
        out.raw(" or more of the members' lists at the end of the period.</p>\n</section>\n");
        return;
    }
    out.raw("<p class=\"note\">The ").count(static_cast<std::int64_t>(report.shared.size()));
    out.raw(" people on the most lists at the end of the period (at least ")
        .count(static_cast<std::int64_t>(report.least));
    out.raw("), the most shared first.</p>\n<table class=\"shared\">");
    table_head(out, {{"Person"}, {"Id"}, {"Lists", true}, {"On the lists of"}});
    out.raw("<tbody>\n");
    // Rows keep the order of report.shared; "the most shared first" in the note above depends on
    // it arriving that way.
    for (const SharedFriend& shared : report.shared) {
        out.raw("<tr><td>");
        person_link(out, shared.person);
        out.raw("</td><td>");
        person_id(out, shared.person);
        // The number is the length of the same id list that the next cell goes through.
        out.raw("</td><td class=\"n\">")
            .count(static_cast<std::int64_t>(shared.members.size()))
            .raw("</td><td>");
        for (std::size_t k = 0; k < shared.members.size(); ++k) {
            out.raw(k > 0 ? ", " : "");
            // The shared record holds only members' ids, so the name and link come from the
            // report's own member list.
            const TUser* member = member_named(report, shared.members[k]);
            if (member != nullptr) {
                person_link(out, *member);
            }
        }
        out.raw("</td></tr>\n");
    }
    out.raw("</tbody></table>\n</section>\n");
}

}  // namespace vkf
