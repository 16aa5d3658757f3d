#pragma once
// The exporter's command line.
#include "export/list_format.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vkf {

struct Options {
    std::vector<std::string> ids;             // the ids given as arguments, as typed
    std::optional<std::string> input;         // -i FILE ("-": standard input)
    std::optional<std::string> output;        // -o PATH: see output_kind (cli/output_kind.h)
    int rate = 3;                             // --rate: requests per second, 0 for no limit
    std::size_t batch = 25;                   // --batch: members one request asks for, 1 to 25
    ListFormat format = ListFormat::lines;    // --format
    bool skip_existing = false;               // --skip-existing
    bool quiet = false;                       // -q
    std::optional<std::string> debug_log;     // --debug-log=FILE
    bool history = false;                     // --history[=FILE]: record each list saved
    std::optional<std::string> history_file;  // the FILE of --history=FILE
    int depth = 1;                            // --depth: 2 asks for the friends' lists too
    bool help = false;                        // -h, --help
    bool version = false;                     // --version
};

// Reads argv. With --help or --version nothing else is checked; otherwise throws UsageError
// for an unknown option, a bad --rate, --batch or --format, an empty --history=, an argument that is not a
// member id, ids and -i together or neither, several ids or -i without -o, several ids or -i with -o - in the
// lines format, --skip-existing without a file per member, a --depth other than 1 or 2, and --depth=2
// without -o FOLDER. Long options may be abbreviated, short
// ones take their value attached or as the next word, and "--" ends the options.
Options parse_options(int argc, char** argv);

// What --help prints.
extern const char* const help_text;

}  // namespace vkf
