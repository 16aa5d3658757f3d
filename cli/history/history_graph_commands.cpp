/*
 * Writes the network held in a history, either as a GEXF or GraphML document or as lines of
 * friends that several members share. The reader calls back for each node, edge or shared friend,
 * and the text is passed on as it comes rather than gathered whole. Grouping nodes into
 * communities takes two reads of the same query, matched by the order of the nodes. A graph goes
 * through write_to_output, which picks the file or the stream, while common friends go straight to
 * `out`.
 */
#include "cli/history/history_graph_commands.h"

#include "graph/gexf_writer.h"
#include "graph/graphml_writer.h"
#include "graph/network_layout.h"

#include "export/friend_list_text.h"
#include "export/safe_file_write.h"
#include "friends/id_number.h"
#include "history/history_reader.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vkf {

namespace {

// Each node's group (graph --communities), by the node's place in the graph's ascending ids.
struct Communities {
    // Parallel once filled: groups[i] belongs to ids[i].
    std::vector<std::int64_t> ids;
    std::vector<std::size_t> groups;
};

// A binary search, so `ids` must be ascending. With 10, 20, 30 the id "20" gives 1. Equality is
// not checked: "25" would give 2, the place of 30, so the id has to be in the list.
std::uint32_t place_of(const std::vector<std::int64_t>& ids, std::string_view id) {
    const auto found = std::ranges::lower_bound(ids, id_number(id).value_or(0));
    return static_cast<std::uint32_t>(found - ids.begin());
}

// The graph is read once for its edges alone, grouped, and then written as it is read again: the
// friendships are held as pairs of places, never the names.
Communities communities_of(HistoryReader& history, const GraphQuery& query) {
    Communities communities;
    std::vector<NodePair> edges;
    // The nodes must come before the edges and in ascending order, since each edge is turned into
    // places by searching the ids gathered so far.
    history.graph(
        query,
        [&](const GraphNode& node) { communities.ids.push_back(id_number(node.person.Id).value_or(0)); },
        [&](const GraphEdge& edge) {
            edges.push_back({place_of(communities.ids, edge.source), place_of(communities.ids, edge.target)});
        });
    communities.groups = network_groups(communities.ids.size(), edges);
    return communities;
}

template <typename Writer>
void write_graph(HistoryReader& history, const GraphQuery& query, bool communities, Writer& writer) {
    if (!communities) {
        history.graph(
            query, [&writer](const GraphNode& node) { writer.node(node); },
            [&writer](const GraphEdge& edge) { writer.edge(edge); });
        writer.finish();
        return;
    }
    const Communities found = communities_of(history, query);
    // Counts the nodes of the second read. It finds the right group only if that read gives the
    // same nodes in the same order as the first.
    std::size_t place = 0;
    GraphNode grouped;
    history.graph(
        query,
        [&](const GraphNode& node) {
            // The reader hands out a const node, so the group is set on a copy.
            grouped = node;
            // The check keeps a node beyond those of the first read from indexing past the end; it
            // gets group 0.
            grouped.community = place < found.groups.size() ? found.groups[place++] : 0;
            writer.node(grouped);
        },
        [&writer](const GraphEdge& edge) { writer.edge(edge); });
    writer.finish();
}

void write_graph_to(HistoryReader& history, const HistoryOptions& options, const GraphSink& sink) {
    const GraphQuery query{options.members, options.at, options.dynamic};
    if (options.format == GraphFormat::gexf) {
        GexfWriter writer(sink, options.dynamic, options.communities);
        write_graph(history, query, options.communities, writer);
    } else {
        GraphmlWriter writer(sink, options.communities);
        write_graph(history, query, options.communities, writer);
    }
}

// The members ascending, comma-joined, added at the end of `text`.
void append_members(std::string& text, const std::vector<std::int64_t>& members) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(members[i]);
    }
}

}  // namespace

void write_to_output(const HistoryOptions& options, const std::function<void(std::string_view)>& out,
                     const std::function<void(const GraphSink&)>& write) {
    if (!options.output) {
        write(out);
        return;
    }
    // The text goes to the file as `write` produces it, and commit() is reached only when `write`
    // returns, so an exception midway never puts a partial document in place.
    GrowingFile file(*options.output);
    write([&file](std::string_view block) { file.append(block); });
    file.commit();
}

void write_history_graph(HistoryReader& history, const HistoryOptions& options,
                         const std::function<void(std::string_view)>& out) {
    write_to_output(options, out, [&](const GraphSink& sink) { write_graph_to(history, options, sink); });
}

void write_common_friends(HistoryReader& history, const HistoryOptions& options,
                          const std::function<void(std::string_view)>& out) {
    const GraphQuery query{options.members, options.at, false};
    std::string line;  // one buffer for every line
    // Lines go out during the read, and the number of members is known only when it returns, which
    // is why the check comes after. Two members sharing a friend give "2 100000001,100000005 " and
    // then the friend's line.
    const std::size_t members = history.common(query, options.least, [&](const SharedFriend& shared) {
        line = std::to_string(shared.members.size());
        line += ' ';
        append_members(line, shared.members);
        line += ' ';
        append_friend_line(line, shared.person);
        out(line);
    });
    // With `least` 3 and two members named, the message ends "need 3 members; 2 given."; with none
    // named, the count is of those recorded.
    if (members < options.least) {
        throw std::runtime_error("Friends on at least " + std::to_string(options.least) + " lists need " +
                                 std::to_string(options.least) + " members; " + std::to_string(members) +
                                 (options.members.empty() ? " recorded." : " given."));
    }
}

}  // namespace vkf
