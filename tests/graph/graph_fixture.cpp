// Records a small history of three nights and writes its graphs, for the readers' test:
//
//     graph_fixture FOLDER
//
// leaves FOLDER/history.sqlite, latest.graphml (each member's latest list), night2.graphml (the
// lists as they stood on the second night), latest.gexf and dynamic.gexf (every list ever).
//
// Members 1, 2 and 3. 1 and 2 list each other. 10 is on all three lists, 14 on 2's and 3's. 11 is
// on 1's list, gone the second night, back the third. 12 is deleted the second night, 13 banned.
// 10's name holds <&"' and 15's a control character, a byte that is not UTF-8 and U+FFFF.
#include "graph/gexf_writer.h"
#include "graph/graphml_writer.h"

#include "friends/friend_builder.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_time.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

TUser marked(TUser user, const char* state) {
    vkf::set_friend_state(user, state);
    return user;
}

void record(vkf::HistoryRecorder& recorder, const char* member, const char* when, const TUsers& users) {
    recorder.record(member, *vkf::parse_when(when), static_cast<std::int64_t>(users.size()), users);
}

void make_history(const std::string& path) {
    vkf::HistoryRecorder recorder(path);
    const TUser one = vkf::make_friend(1, "Member", "One");
    const TUser two = vkf::make_friend(2, "Member", "Two");
    const TUser anna = vkf::make_friend(10, "Анна <&\"'", "Ли");
    const TUser bob = vkf::make_friend(11, "Bob", "Ray");
    const TUser carl = vkf::make_friend(12, "Carl", "Gone");
    const TUser dan = vkf::make_friend(13, "Dan", "Out");
    const TUser eve = vkf::make_friend(14, "Eve", "Shared");
    const TUser zed = vkf::make_friend(15, "Zed\x01\xFF", "\xEF\xBF\xBFX");
    record(recorder, "1", "2026-03-01T00:00:00Z", {two, anna, bob, carl});
    record(recorder, "2", "2026-03-01T00:00:00Z", {one, anna, dan, eve});
    record(recorder, "3", "2026-03-01T00:00:00Z", {anna, eve, zed});
    record(recorder, "1", "2026-03-02T00:00:00Z",
           {two, anna, marked(vkf::make_friend(12, "DELETED", ""), "deleted")});
    record(recorder, "2", "2026-03-02T00:00:00Z", {one, anna, marked(dan, "banned"), eve});
    record(recorder, "3", "2026-03-02T00:00:00Z", {anna, eve, zed});
    record(recorder, "1", "2026-03-03T00:00:00Z",
           {two, anna, bob, marked(vkf::make_friend(12, "DELETED", ""), "deleted")});
    record(recorder, "2", "2026-03-03T00:00:00Z", {one, anna, marked(dan, "banned"), eve});
    record(recorder, "3", "2026-03-03T00:00:00Z", {anna, eve});
}

template <typename Writer>
void write_graph(const std::string& history, const std::string& file, const vkf::GraphQuery& query,
                 Writer writer) {
    (void)file;
    vkf::HistoryReader reader(history);
    reader.graph(
        query, [&](const GraphNode& node) { writer.node(node); },
        [&](const GraphEdge& edge) { writer.edge(edge); });
    writer.finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: graph_fixture FOLDER\n";
        return 2;
    }
    try {
        const std::string folder = argv[1];
        const std::string history = folder + "/history.sqlite";
        make_history(history);
        const auto to = [](const std::string& path) {
            auto out = std::make_shared<std::ofstream>(path, std::ios::binary);
            return [out](std::string_view block) {
                out->write(block.data(), static_cast<std::streamsize>(block.size()));
            };
        };
        write_graph(history, "latest.graphml", {}, vkf::GraphmlWriter(to(folder + "/latest.graphml")));
        write_graph(history, "night2.graphml", {{}, vkf::parse_when("2026-03-02T12:00:00Z"), false},
                    vkf::GraphmlWriter(to(folder + "/night2.graphml")));
        write_graph(history, "latest.gexf", {}, vkf::GexfWriter(to(folder + "/latest.gexf"), false));
        write_graph(history, "dynamic.gexf", {{}, std::nullopt, true},
                    vkf::GexfWriter(to(folder + "/dynamic.gexf"), true));
        write_graph(history, "two.graphml", {{1, 2}, std::nullopt, false},
                    vkf::GraphmlWriter(to(folder + "/two.graphml")));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
