#pragma once
// A person and a friendship as a graph of friend lists holds them, handed from the history to a
// graph writer one at a time. Plain data; times are already written as YYYY-MM-DDTHH:MM:SSZ.
#include "friends/friend_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A stretch of time something was there: from `start` to `end` (empty while it still is).
struct GraphSpell {
    std::string start;
    std::string end;
};

struct GraphNode {
    TUser person;                    // FullName empty when no list ever named the person
    bool member = false;             // the person's own list is recorded
    std::string state = "active";    // active, deleted or banned
    std::vector<GraphSpell> spells;  // a dynamic graph's only
    std::size_t community = 0;       // its group, from 1 (graph --communities); 0 when not asked
};

struct GraphEdge {
    std::string source;  // the lower id of the two, decimal
    std::string target;
    std::string since;               // when the friendship was first seen
    std::vector<GraphSpell> spells;  // a dynamic graph's only
};

// An undirected edge between two nodes of a graph held whole, by their places in its list of nodes.
struct NodePair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const NodePair&) const = default;
    bool operator<(const NodePair& other) const {
        return first != other.first ? first < other.first : second < other.second;
    }
};
