#include "report/network_picture.h"

#include "report/page_parts.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vkf {

namespace {

// The picture's box, in its own units; the page scales it to its width.
constexpr double side = 1000;
constexpr double border = 24;
constexpr double smallest = 2.5;  // a node's radius without friendships
constexpr double growth = 9;      // added for the most friendships
// Members are named in the picture while they are this few; more names would hide the network.
constexpr std::size_t named_members = 30;
constexpr std::size_t sparse = 500;

double place(double share) {
    return border + share * (side - 2 * border);
}

// The colour class of a group: its own for the first ones, grey for the rest and for a person alone.
std::size_t colour_of(std::size_t group, const std::vector<std::size_t>& sizes) {
    return group >= 1 && group <= coloured_groups && sizes.at(group) > 1 ? group : 0;
}

std::vector<std::size_t> group_sizes(const NetworkDrawing& drawing) {
    std::vector<std::size_t> sizes(drawing.groups.size() + 1, 0);
    for (const std::size_t group : drawing.groups) {
        ++sizes.at(group);
    }
    return sizes;
}

// One path per colour: a friendship within a coloured group takes the group's, any other grey.
void write_friendships(HtmlOutput& out, const ReportNetwork& network, const NetworkDrawing& drawing,
                       const std::vector<std::size_t>& sizes) {
    for (std::size_t colour = 0; colour <= coloured_groups; ++colour) {
        bool open = false;
        for (const NodePair& pair : network.friendships) {
            const std::size_t a = colour_of(drawing.groups[pair.first], sizes);
            const std::size_t b = colour_of(drawing.groups[pair.second], sizes);
            if ((a == b ? a : 0) != colour) {
                continue;
            }
            if (!open) {
                out.raw("<path class=\"e").raw(std::to_string(colour)).raw("\" d=\"");
                open = true;
            }
            const NetworkPoint& from = drawing.points[pair.first];
            const NetworkPoint& to = drawing.points[pair.second];
            out.raw("M").coordinate(place(from.x)).raw(" ").coordinate(place(from.y));
            out.raw("L").coordinate(place(to.x)).raw(" ").coordinate(place(to.y));
        }
        if (open) {
            out.raw("\"/>\n");
        }
    }
}

void write_person(HtmlOutput& out, const NetworkPerson& person, const NetworkPoint& point, double radius,
                  std::size_t colour) {
    std::string scratch;
    out.raw("<a href=\"https://vk.com/id").raw(std::to_string(person.id)).raw("\"><title>");
    out.text(shown_name(person.person, scratch));
    if (person.state != "active") {
        out.raw(" (").text(person.state).raw(")");
    }
    out.raw("</title>");
    const std::string classes = (person.member ? "m g" : "p g") + std::to_string(colour);
    if (person.member) {
        out.raw("<rect class=\"").raw(classes).raw("\" x=\"").coordinate(place(point.x) - radius);
        out.raw("\" y=\"").coordinate(place(point.y) - radius).raw("\" width=\"").coordinate(2 * radius);
        out.raw("\" height=\"").coordinate(2 * radius).raw("\"/>");
    } else {
        out.raw("<circle class=\"").raw(classes).raw("\" cx=\"").coordinate(place(point.x));
        out.raw("\" cy=\"").coordinate(place(point.y)).raw("\" r=\"").coordinate(radius).raw("\"/>");
    }
    out.raw("</a>\n");
}

void write_member_names(HtmlOutput& out, const ReportNetwork& network, const NetworkDrawing& drawing,
                        const std::vector<double>& radii) {
    std::string scratch;
    out.raw("<g class=\"names\">");
    for (std::size_t i = 0; i < network.people.size(); ++i) {
        if (network.people[i].member) {
            const NetworkPoint& point = drawing.points[i];
            // A name to the right of its node, or to the left near the right edge.
            const bool left = point.x > 0.75;
            const double x = place(point.x) + (left ? -1 : 1) * (radii[i] + 3);
            out.raw(left ? R"(<text class="left" x=")" : R"(<text x=")").coordinate(x).raw(R"(" y=")");
            out.coordinate(place(point.y) + 4).raw("\">").text(shown_name(network.people[i].person, scratch));
            out.raw("</text>");
        }
    }
    out.raw("</g>\n");
}

}  // namespace

std::vector<std::size_t> degrees_of(const ReportNetwork& network) {
    std::vector<std::size_t> degrees(network.people.size(), 0);
    for (const NodePair& pair : network.friendships) {
        ++degrees.at(pair.first);
        ++degrees.at(pair.second);
    }
    return degrees;
}

void write_network_picture(HtmlOutput& out, const ReportNetwork& network, const NetworkDrawing& drawing,
                           const std::vector<std::size_t>& degrees) {
    const std::vector<std::size_t> sizes = group_sizes(drawing);
    const std::size_t most = degrees.empty() ? 0 : *std::ranges::max_element(degrees);
    std::vector<double> radii(degrees.size(), smallest);
    for (std::size_t i = 0; i < degrees.size() && most > 0; ++i) {
        radii[i] = smallest + growth * std::sqrt(static_cast<double>(degrees[i]) / static_cast<double>(most));
    }
    // A few friendships are drawn bolder than thousands.
    out.raw(network.friendships.size() < sparse ? "<svg class=\"network sparse\"" : "<svg class=\"network\"");
    out.raw(" viewBox=\"0 0 1000 1000\" role=\"img\" aria-label=\"The network\">\n");
    write_friendships(out, network, drawing, sizes);
    // The people on fewest lists first, so that the most shared and then the members lie on top.
    for (std::size_t i = network.people.size(); i-- > 0;) {
        if (!network.people[i].member) {
            write_person(out, network.people[i], drawing.points[i], radii[i],
                         colour_of(drawing.groups[i], sizes));
        }
    }
    std::size_t members = 0;
    for (std::size_t i = 0; i < network.people.size(); ++i) {
        if (network.people[i].member) {
            write_person(out, network.people[i], drawing.points[i], radii[i],
                         colour_of(drawing.groups[i], sizes));
            ++members;
        }
    }
    if (members <= named_members) {
        write_member_names(out, network, drawing, radii);
    }
    out.raw("</svg>\n");
}

}  // namespace vkf
