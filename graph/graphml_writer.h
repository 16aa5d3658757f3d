#pragma once
// A friendship graph in GraphML, the format NetworkX, igraph, Cytoscape and Gephi all read:
// declared keys, one node per person, one undirected edge per friendship.
#include "graph/xml_output.h"

#include "friends/graph_parts.h"

namespace vkf {

class GraphmlWriter {
  public:
    // Writes the document's head to `sink`; `communities` declares the nodes' community.
    explicit GraphmlWriter(GraphSink sink, bool communities = false);

    // Every node before the first edge.
    void node(const GraphNode& node);
    void edge(const GraphEdge& edge);
    // Ends the document.
    void finish();

  private:
    void data(std::string_view key, std::string_view value);

    XmlOutput out_;
    bool communities_;
};

}  // namespace vkf
