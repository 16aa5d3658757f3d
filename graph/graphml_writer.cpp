/*
 * Streams a friendship graph as one GraphML document: the constructor writes the key declarations
 * and opens the graph, node and edge append one element each, and finish closes the graph and
 * flushes the output. Nodes and edges are siblings in one graph element, so the writer keeps no
 * state for the step from one to the other.
 */
#include "graph/graphml_writer.h"

#include "friends/friend_builder.h"

#include <string>
#include <utility>

namespace vkf {

namespace {

// The ids declared here are the keys that node and edge pass to data; a key renamed in one place
// must be renamed in the other.
constexpr std::string_view head = R"(<?xml version="1.0" encoding="UTF-8"?>
<graphml xmlns="http://graphml.graphdrawing.org/xmlns" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">
  <key id="label" for="node" attr.name="label" attr.type="string"/>
  <key id="first_name" for="node" attr.name="first_name" attr.type="string"/>
  <key id="last_name" for="node" attr.name="last_name" attr.type="string"/>
  <key id="link" for="node" attr.name="link" attr.type="string"/>
  <key id="member" for="node" attr.name="member" attr.type="boolean"/>
  <key id="state" for="node" attr.name="state" attr.type="string"/>
  <key id="since" for="edge" attr.name="since" attr.type="string"/>
)";

constexpr std::string_view community_key =
    R"(  <key id="community" for="node" attr.name="community" attr.type="int"/>
)";

constexpr std::string_view graph_start = R"(  <graph id="friends" edgedefault="undirected">
)";

constexpr std::string_view tail = "  </graph>\n</graphml>\n";

}  // namespace

GraphmlWriter::GraphmlWriter(GraphSink sink, bool communities)
    : out_(std::move(sink)), communities_(communities) {
    // The community key has to come before the graph element opens, so whether it is wanted must
    // be known at construction.
    out_.raw(head).raw(communities ? community_key : "").raw(graph_start);
}

void GraphmlWriter::node(const GraphNode& node) {
    out_.raw("    <node id=\"").text(node.person.Id).raw("\">");
    // A person no list names is labelled with the id.
    data("label", node.person.FullName.empty() ? std::string_view(node.person.Id) : node.person.FullName);
    data("first_name", first_name_of(node.person));
    data("last_name", last_name_of(node.person));
    data("link", node.person.ProfileLink);
    data("member", node.member ? "true" : "false");
    data("state", node.state);
    if (communities_) {
        data("community", std::to_string(node.community));
    }
    out_.raw("</node>\n");
}

void GraphmlWriter::edge(const GraphEdge& edge) {
    out_.raw("    <edge source=\"").text(edge.source).raw("\" target=\"").text(edge.target).raw("\">");
    data("since", edge.since);
    out_.raw("</edge>\n");
}

void GraphmlWriter::finish() {
    out_.raw(tail);
    // Hands on the last, partly filled block; without it the end of the document would stay in the
    // buffer.
    out_.finish();
}

// Writes the element for an empty value too, so a node with no state still carries an empty state
// entry. Only the value is escaped, so keys must be plain literals.
void GraphmlWriter::data(std::string_view key, std::string_view value) {
    out_.raw("<data key=\"").raw(key).raw("\">").text(value).raw("</data>");
}

}  // namespace vkf
