#include "cli/history/history_graph_commands.h"

#include "graph/gexf_writer.h"
#include "graph/graphml_writer.h"

#include "export/friend_list_text.h"
#include "export/safe_file_write.h"
#include "history/history_reader.h"

#include <memory>
#include <stdexcept>

namespace vkf {

namespace {

template <typename Writer>
void write_graph(HistoryReader& history, const GraphQuery& query, Writer& writer) {
    history.graph(
        query, [&writer](const GraphNode& node) { writer.node(node); },
        [&writer](const GraphEdge& edge) { writer.edge(edge); });
    writer.finish();
}

void write_graph_to(HistoryReader& history, const HistoryOptions& options, const GraphSink& sink) {
    const GraphQuery query{options.members, options.at, options.dynamic};
    if (options.format == GraphFormat::gexf) {
        GexfWriter writer(sink, options.dynamic);
        write_graph(history, query, writer);
    } else {
        GraphmlWriter writer(sink);
        write_graph(history, query, writer);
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

void write_history_graph(HistoryReader& history, const HistoryOptions& options,
                         const std::function<void(std::string_view)>& out) {
    if (!options.output) {
        write_graph_to(history, options, out);
        return;
    }
    GrowingFile file(*options.output);
    write_graph_to(history, options, [&file](std::string_view block) { file.append(block); });
    file.commit();
}

void write_common_friends(HistoryReader& history, const HistoryOptions& options,
                          const std::function<void(std::string_view)>& out) {
    const GraphQuery query{options.members, options.at, false};
    std::string line;  // one buffer for every line
    const std::size_t members = history.common(query, options.least, [&](const SharedFriend& shared) {
        line = std::to_string(shared.members.size());
        line += ' ';
        append_members(line, shared.members);
        line += ' ';
        append_friend_line(line, shared.person);
        out(line);
    });
    if (members < options.least) {
        throw std::runtime_error("Friends on at least " + std::to_string(options.least) + " lists need " +
                                 std::to_string(options.least) + " members; " + std::to_string(members) +
                                 (options.members.empty() ? " recorded." : " given."));
    }
}

}  // namespace vkf
