#pragma once
// vkfriends-history's command line.
#include "history/history_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vkf {

enum class HistoryCommand { changes, list, members, graph, common, report, copy };

enum class GraphFormat { graphml, gexf };

struct HistoryOptions {
    HistoryCommand command = HistoryCommand::members;
    std::optional<std::string> db;              // --db=FILE or a postgresql:// address
    std::optional<HistoryTime> since;           // changes, report --since=WHEN
    std::optional<HistoryTime> until;           // report --until=WHEN
    std::optional<HistoryTime> at;              // list, graph, common --at=WHEN
    GraphFormat format = GraphFormat::graphml;  // graph --format=graphml|gexf
    bool dynamic = false;                       // graph --dynamic
    bool communities = false;                   // graph --communities
    std::optional<std::string> output;          // graph, report -o FILE
    std::size_t least = 2;                      // common, report --min=K
    std::vector<std::int64_t> members;          // the ids after the command
    std::string copy_from;                      // copy FROM TO
    std::string copy_to;
    bool help = false;     // -h, --help
    bool version = false;  // --version
};

// Reads argv. With --help or --version nothing else is checked; otherwise throws UsageError for
// an unknown option or command, an empty --db, a WHEN that is not a day or a time, an option that
// does not go with the command, an argument that is not a member id, and ids the command does not
// take (list wants exactly one, members none), copy without its two histories or with --db, an unknown
// --format, --dynamic without GEXF or with
// --at, --communities with --dynamic, --min below 2, --since later than --until.
HistoryOptions parse_history_options(int argc, char** argv);

// What --help prints.
extern const char* const history_help_text;

}  // namespace vkf
