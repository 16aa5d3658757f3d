#pragma once
// A friendship graph in GEXF 1.2, Gephi's own format (NetworkX 2.8 reads it too). A dynamic graph
// gives each node and edge its spells, so that Gephi's timeline plays the history.
#include "graph/xml_output.h"

#include "friends/graph_parts.h"

namespace vkf {

class GexfWriter {
  public:
    // Writes the document's head to `sink`; `dynamic` writes the nodes' and edges' spells,
    // `communities` the nodes' community.
    GexfWriter(GraphSink sink, bool dynamic, bool communities = false);

    // Every node before the first edge.
    void node(const GraphNode& node);
    void edge(const GraphEdge& edge);
    // Ends the document.
    void finish();

  private:
    void attvalue(std::string_view key, std::string_view value);
    void spells(const std::vector<GraphSpell>& spells);

    XmlOutput out_;
    bool dynamic_;
    bool communities_;
    bool in_nodes_ = true;
};

}  // namespace vkf
