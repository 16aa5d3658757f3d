#pragma once
// A friendship network's picture and groups, computed by igraph (opened at the first call): a
// force-directed layout (Fruchterman-Reingold) and communities of highest modularity (Leiden). Both
// start from a fixed seed, so the same network always gives the same picture and the same groups.
#include "friends/graph_parts.h"

#include <cstddef>
#include <span>
#include <vector>

namespace vkf {

// A node's place in the picture, each coordinate from 0 to 1.
struct NetworkPoint {
    double x = 0;
    double y = 0;
};

// Each node's group, numbered from 1: the largest group first, then the one whose first node comes
// first; a node without friendships is a group of its own. `edges` name nodes below `nodes`.
std::vector<std::size_t> network_groups(std::size_t nodes, std::span<const NodePair> edges);

// Each node's place: friends near one another, the whole scaled to fill the square evenly.
std::vector<NetworkPoint> network_layout(std::size_t nodes, std::span<const NodePair> edges);

}  // namespace vkf
