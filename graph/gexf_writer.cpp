/*
 * Streams a friendship graph as one GEXF document. The constructor writes the head and the
 * attribute declarations and leaves the nodes element open, node and edge then append one element
 * each, and finish closes what is still open and flushes the output. Fixed markup goes out through
 * raw and values through text, which escapes them.
 */
#include "graph/gexf_writer.h"

#include "friends/friend_builder.h"

#include <string>
#include <utility>

namespace vkf {

namespace {

// Times are written YYYY-MM-DDTHH:MM:SSZ under timeformat "date": the one word for dates NetworkX
// reads ("dateTime" stops its reader), and Gephi reads the time of day after the date.
constexpr std::string_view head = R"(<?xml version="1.0" encoding="UTF-8"?>
<gexf xmlns="http://www.gexf.net/1.2draft" version="1.2">
  <graph defaultedgetype="undirected" )";

// Begins with the bracket that ends the graph tag: head stops inside that tag so that the
// constructor can put the mode in between. The node attributes stay open at the end, leaving room
// for the optional community declaration before edge_attributes closes them.
constexpr std::string_view attributes = R"(>
    <attributes class="node" mode="static">
      <attribute id="first_name" title="first_name" type="string"/>
      <attribute id="last_name" title="last_name" type="string"/>
      <attribute id="link" title="link" type="string"/>
      <attribute id="member" title="member" type="boolean"/>
      <attribute id="state" title="state" type="string"/>
)";

constexpr std::string_view community_attribute =
    R"(      <attribute id="community" title="community" type="integer"/>
)";

constexpr std::string_view edge_attributes = R"(    </attributes>
    <attributes class="edge" mode="static">
      <attribute id="since" title="since" type="string"/>
    </attributes>
    <nodes>
)";

}  // namespace

GexfWriter::GexfWriter(GraphSink sink, bool dynamic, bool communities)
    : out_(std::move(sink)), dynamic_(dynamic), communities_(communities) {
    out_.raw(head).raw(dynamic ? R"(mode="dynamic" timeformat="date")" : R"(mode="static")").raw(attributes);
    out_.raw(communities ? community_attribute : "").raw(edge_attributes);
}

void GexfWriter::node(const GraphNode& node) {
    out_.raw("      <node id=\"").text(node.person.Id).raw("\" label=\"");
    // A person no list names is labelled with the id.
    out_.text(node.person.FullName.empty() ? std::string_view(node.person.Id) : node.person.FullName);
    out_.raw("\"><attvalues>");
    attvalue("first_name", first_name_of(node.person));
    attvalue("last_name", last_name_of(node.person));
    attvalue("link", node.person.ProfileLink);
    attvalue("member", node.member ? "true" : "false");
    attvalue("state", node.state);
    // The same flag made the constructor declare the attribute, so a value never appears without
    // its declaration.
    if (communities_) {
        attvalue("community", std::to_string(node.community));
    }
    out_.raw("</attvalues>");
    spells(node.spells);
    out_.raw("</node>\n");
}

void GexfWriter::edge(const GraphEdge& edge) {
    // The first edge closes the nodes element and opens the edges, once. Nothing reopens the
    // nodes, so a node written later would land among the edges.
    if (in_nodes_) {
        out_.raw("    </nodes>\n    <edges>\n");
        in_nodes_ = false;
    }
    // An edge's id is its two ends: unique, since there is one edge per pair.
    out_.raw("      <edge id=\"").text(edge.source).raw("-").text(edge.target);
    out_.raw("\" source=\"").text(edge.source).raw("\" target=\"").text(edge.target).raw("\"><attvalues>");
    attvalue("since", edge.since);
    out_.raw("</attvalues>");
    spells(edge.spells);
    out_.raw("</edge>\n");
}

void GexfWriter::finish() {
    // Without a single edge the nodes are still open and no edges element is written at all.
    out_.raw(in_nodes_ ? "    </nodes>\n" : "    </edges>\n").raw("  </graph>\n</gexf>\n");
    out_.finish();
}

// The key goes out unescaped, so it has to be a plain literal equal to an id declared in the head.
void GexfWriter::attvalue(std::string_view key, std::string_view value) {
    out_.raw("<attvalue for=\"").raw(key).raw("\" value=\"").text(value).raw("\"/>");
}

void GexfWriter::spells(const std::vector<GraphSpell>& spells) {
    // A static graph leaves the spells out even when the node or edge carries some.
    if (!dynamic_ || spells.empty()) {
        return;
    }
    out_.raw("<spells>");
    for (const GraphSpell& spell : spells) {
        out_.raw("<spell start=\"").text(spell.start).raw("\"");
        // No end while it holds.
        if (!spell.end.empty()) {
            out_.raw(" end=\"").text(spell.end).raw("\"");
        }
        out_.raw("/>");
    }
    out_.raw("</spells>");
}

}  // namespace vkf
