/*
 * Turns the command line of vkfriends-history into a HistoryOptions, or throws UsageError with a
 * message for the user. The getopt pass hands the options to take, which only records them in a
 * RawHistoryOptions; the words left over are the command and its arguments. The ids and times are
 * parsed next, then check tests which options fit the command and read_graph_options settles
 * format, output and --min. copy leaves this path early through read_copy, because its words are
 * histories and not ids. Whether an option was typed is judged from the raw record, so one that
 * does not fit the command is refused and not ignored.
 */
#include "cli/history/history_options.h"

#include "base/safe_text.h"
#include "cli/member_id.h"
#include "cli/option_parser.h"
#include "cli/usage_error.h"
#include "friends/id_number.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace vkf {

// The adjacent literals join into one string. The extern declaration in the header gives this
// const pointer external linkage, which main needs to print it. Defaults quoted here, such as 2
// for --min, are set in HistoryOptions and have to be changed in both places.
const char* const history_help_text =
    "Usage: vkfriends-history [--db=FILE] changes [--since=WHEN] [ID...]\n"
    "       vkfriends-history [--db=FILE] list [--at=WHEN] ID\n"
    "       vkfriends-history [--db=FILE] members\n"
    "       vkfriends-history [--db=FILE] graph [--at=WHEN] [--format=graphml|gexf]\n"
    "                         [--dynamic] [--communities] [-o FILE] [ID...]\n"
    "       vkfriends-history [--db=FILE] common [--min=K] [--at=WHEN] [ID...]\n"
    "       vkfriends-history [--db=FILE] report [--since=WHEN] [--until=WHEN] [--min=K]\n"
    "                         [-o FILE] [ID...]\n"
    "       vkfriends-history copy FROM TO\n"
    "Show what changed in the friend lists that vkfriends-export --history recorded.\n"
    "\n"
    "  changes           one line per friend added (+) or removed (-), or whose\n"
    "                    account was deleted, banned or is in use again (!),\n"
    "                    oldest first: TIME MEMBER + ID FIRST LAST https://vk.com/idID\n"
    "                    or TIME MEMBER ! ID FIRST LAST https://vk.com/idID deleted\n"
    "  list              the member's list as recorded at WHEN (default: the\n"
    "                    latest), as the saved file has it, in ascending id order\n"
    "  members           one line per member recorded: MEMBER FRIENDS TIME\n"
    "  graph             the graph of the members' lists (default: every member),\n"
    "                    one edge per friendship, for Gephi, NetworkX, igraph\n"
    "  common            the people on the lists of at least K of the members:\n"
    "                    K MEMBER,MEMBER,... ID FIRST LAST https://vk.com/idID\n"
    "  report            one HTML page of the period: the members' friends night by\n"
    "                    night, the network at its end drawn with its groups, the\n"
    "                    friends shared most, the changes\n"
    "  copy              the whole history FROM into TO, an empty one (SQLite into\n"
    "                    PostgreSQL or back), and what it copied\n"
    "\n"
    "      --db=FILE     the history (default: ~/.local/share/vkfriends/history.sqlite),\n"
    "                    or a PostgreSQL one: postgresql://USER@HOST/DATABASE\n"
    "      --since=WHEN  only the changes at or after WHEN; report: the period's\n"
    "                    start (default: the first list)\n"
    "      --until=WHEN  report: the period's end (default: the latest list)\n"
    "      --at=WHEN     the lists as they were at WHEN\n"
    "      --format=F    graph in graphml (the default) or gexf\n"
    "      --dynamic     graph with every list ever recorded, for Gephi's timeline\n"
    "                    (gexf only)\n"
    "      --communities graph: each node's group (community detection)\n"
    "  -o, --output=FILE write the graph or the report to FILE (- is standard output,\n"
    "                    the default)\n"
    "      --min=K       common, report: on at least K lists (default 2)\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "WHEN is YYYY-MM-DD (the start of that day) or YYYY-MM-DDTHH:MM:SSZ; every time\n"
    "is UTC. An ID is decimal digits with \"-\" in front for a negative one (put\n"
    "negative ids after \"--\"). The history is only read, never changed; copy\n"
    "writes TO alone. A history is a file's path or a postgresql:// address.\n"
    "Exit status: 0 done, 1 no history, not a history or a member never recorded,\n"
    "2 usage error.\n";

namespace {

// The option's name is passed in only for the message, so that one function serves --since,
// --until and --at.
HistoryTime when(std::string_view option, const std::string& text) {
    const auto time = parse_when(text);
    if (!time) {
        throw UsageError(std::string(option) +
                         " wants a day (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM:SSZ), not " +
                         quoted_single_line(text));
    }
    return *time;
}

// The match is exact and case-sensitive: "Graph" is an unknown command. A new command needs a
// branch here, an enumerator, and its name in this message, in the one for a missing command and
// in the help text.
HistoryCommand command_named(std::string_view name) {
    if (name == "changes") {
        return HistoryCommand::changes;
    }
    if (name == "list") {
        return HistoryCommand::list;
    }
    if (name == "members") {
        return HistoryCommand::members;
    }
    if (name == "graph") {
        return HistoryCommand::graph;
    }
    if (name == "common") {
        return HistoryCommand::common;
    }
    if (name == "report") {
        return HistoryCommand::report;
    }
    if (name == "copy") {
        return HistoryCommand::copy;
    }
    throw UsageError("unknown command " + quoted_single_line(name) +
                     " (changes, list, members, graph, common, report or copy)");
}

// Two steps give two messages: member_id_problem explains text that is not an id at all, and what
// passes it but has no std::int64_t value is reported as too large.
std::int64_t member_number(std::string_view text) {
    if (const auto problem = member_id_problem(text)) {
        throw UsageError(*problem);
    }
    const std::optional<std::int64_t> member = id_number(text);
    if (!member) {
        throw UsageError(quoted_single_line(text) + " is not a member id: it is too large");
    }
    return *member;
}

// Options without a letter get numbers past every character.
enum LongOnly : int {
    // 256 is one past 255, the largest unsigned char, and the rest count up to 264, so none can
    // equal 'h' or 'o' in the switch of take.
    db_option = 256,
    since_option,
    at_option,
    version_option,
    format_option,
    dynamic_option,
    min_option,
    until_option,
    communities_option,
};

// A leading ':' has getopt tell a missing argument (':') apart from an unknown option ('?').
constexpr const char* short_options = ":ho:";
// Eleven options and the all-zero entry that ends the table for getopt make 12; a new option has
// to raise that size too. The null third field makes getopt return the fourth, which is how
// --output and -o, or --help and -h, end in the same case of take.
constexpr std::array<option, 12> long_options{{
    {"format", required_argument, nullptr, format_option},
    {"dynamic", no_argument, nullptr, dynamic_option},
    {"output", required_argument, nullptr, 'o'},
    {"min", required_argument, nullptr, min_option},
    {"db", required_argument, nullptr, db_option},
    {"since", required_argument, nullptr, since_option},
    {"until", required_argument, nullptr, until_option},
    {"communities", no_argument, nullptr, communities_option},
    {"at", required_argument, nullptr, at_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
}};

// The options as typed; the times are read only once --help and --version have had their say.
struct RawHistoryOptions {
    // take fills only db, help and version in here; the other members keep their defaults until
    // parse_history_options has read the words.
    HistoryOptions options;
    // An empty optional means the option was not typed, while an optional holding "" means it was
    // typed with an empty value. The checks further down rely on that difference.
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::optional<std::string> at;
    std::optional<std::string> format;
    std::optional<std::string> output;
    // --min stays text until read_graph_options parses it, so that the error can quote what was
    // typed.
    std::optional<std::string> least;
    bool dynamic = false;
    bool communities = false;
};

// Records one option and judges nothing, since the command may not be known yet. Assignment means
// that a repeated option overwrites the value recorded before it. The flag cases do not touch
// value, which has no meaning for an option without an argument.
void take(RawHistoryOptions& raw, int option, const char* value) {
    switch (option) {
        case db_option:
            raw.options.db = value;
            break;
        case since_option:
            raw.since = value;
            break;
        case until_option:
            raw.until = value;
            break;
        case communities_option:
            raw.communities = true;
            break;
        case at_option:
            raw.at = value;
            break;
        case 'h':
            raw.options.help = true;
            break;
        case version_option:
            raw.options.version = true;
            break;
        case format_option:
            raw.format = value;
            break;
        case dynamic_option:
            raw.dynamic = true;
            break;
        case 'o':
            raw.output = value;
            break;
        case min_option:
            raw.least = value;
            break;
        default:
            break;
    }
}

// Needs both forms: raw tells what was typed, options holds the parsed command, ids and times. It
// therefore has to run after those are filled in. copy never gets here.
void check(const HistoryOptions& options, const RawHistoryOptions& raw) {
    // "--db=" leaves an engaged but empty string, which is not the same as leaving --db out and
    // getting the default history.
    if (options.db && options.db->empty()) {
        throw UsageError("--db wants a path");
    }
    const bool report = options.command == HistoryCommand::report;
    if (raw.since && options.command != HistoryCommand::changes && !report) {
        throw UsageError("--since goes with changes and report only");
    }
    if (raw.until && !report) {
        throw UsageError("--until goes with report only");
    }
    // Equal times pass: --since=2024-01-02 with --until=2024-01-02 is accepted, with
    // --until=2024-01-01 it is not. Only report can get this far with both set, because --until
    // was refused for the others above.
    if (options.since && options.until && *options.since > *options.until) {
        throw UsageError("--since is later than --until");
    }
    // report is left out on purpose of this list: its period is given by --since and --until.
    if (raw.at && options.command != HistoryCommand::list && options.command != HistoryCommand::graph &&
        options.command != HistoryCommand::common) {
        throw UsageError("--at goes with list, graph and common only");
    }
    if (options.command == HistoryCommand::list && options.members.size() != 1) {
        throw UsageError("list wants one member id");
    }
    if (options.command == HistoryCommand::members && !options.members.empty()) {
        throw UsageError("members takes no member id");
    }
}

// graph's and common's own options.
void read_graph_options(HistoryOptions& options, const RawHistoryOptions& raw) {
    // Called for every command except copy, so that it can also refuse these options where they do
    // not belong.
    const bool graph = options.command == HistoryCommand::graph;
    const bool report = options.command == HistoryCommand::report;
    // The message names one option even when several are misplaced, in the order format, dynamic,
    // communities: "members --dynamic --communities" complains about --dynamic.
    if (!graph && (raw.format || raw.dynamic || raw.communities)) {
        throw UsageError(std::string(raw.format    ? "--format"
                                     : raw.dynamic ? "--dynamic"
                                                   : "--communities") +
                         " goes with graph only");
    }
    if (raw.output && !graph && !report) {
        throw UsageError("-o goes with graph and report only");
    }
    if (raw.least && options.command != HistoryCommand::common && !report) {
        throw UsageError("--min goes with common and report only");
    }
    // Without --format the graphml default of HistoryOptions stands. Once the text is known to be
    // one of the two names, a single comparison is enough to choose.
    if (raw.format) {
        if (*raw.format != "graphml" && *raw.format != "gexf") {
            throw UsageError("--format wants graphml or gexf, not " + quoted_single_line(*raw.format));
        }
        options.format = *raw.format == "gexf" ? GraphFormat::gexf : GraphFormat::graphml;
    }
    // This has to follow the format step. --dynamic on its own is refused as well, because the
    // format is then still graphml.
    options.dynamic = raw.dynamic;
    if (options.dynamic && options.format != GraphFormat::gexf) {
        throw UsageError("--dynamic goes with --format=gexf only");
    }
    // Relies on options.at having been parsed by the caller before this function runs.
    if (options.dynamic && options.at) {
        throw UsageError("--dynamic holds every list ever recorded and does not go with --at");
    }
    options.communities = raw.communities;
    if (options.communities && options.dynamic) {
        throw UsageError("--communities goes with a static graph only, not with --dynamic");
    }
    // options.output stays unset both without -o and with "-o -", so later code has one case for
    // standard output.
    if (raw.output) {
        if (raw.output->empty()) {
            throw UsageError("-o wants a path");
        }
        // "-" is standard output, as for vkfriends-export; a file of that name is "./-".
        if (*raw.output != "-") {
            options.output = raw.output;
        }
    }
    if (raw.least) {
        const std::string_view text = *raw.least;
        std::size_t least = 0;
        // from_chars takes no sign for an unsigned type and stops at the first character that is
        // not a digit, so the end has to be compared too. "3" gives 3; "3x" stops before the x,
        // "-3" does not parse, a number too big for std::size_t sets error, and "1" fails the
        // lower bound.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), least);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size() || least < 2) {
            throw UsageError("--min wants a number of members, 2 or more, not " + quoted_single_line(text));
        }
        options.least = least;
    }
}

// copy takes two histories and no option.
void read_copy(HistoryOptions& options, const RawHistoryOptions& raw, const std::vector<std::string>& words) {
    // The command itself is words[0], so two histories make three words. The size is tested first,
    // which keeps the at calls within range.
    if (words.size() != 3 || words.at(1).empty() || words.at(2).empty()) {
        throw UsageError("copy wants the history to copy and the one to copy it into");
    }
    // copy returns before check and read_graph_options can run, so the options they would refuse
    // are refused here. A new option has to be added to this condition, or copy would silently
    // ignore it.
    if (options.db || raw.since || raw.until || raw.at || raw.format || raw.output || raw.dynamic ||
        raw.least || raw.communities) {
        throw UsageError("copy takes no option: vkfriends-history copy FROM TO");
    }
    options.copy_from = words.at(1);
    options.copy_to = words.at(2);
}

}  // namespace

HistoryOptions parse_history_options(int argc, char** argv) {
    RawHistoryOptions raw;
    // The lambda holds raw by reference and is used only during this call. The result has the
    // command first and its arguments after it.
    const std::vector<std::string> words =
        parse_with_getopt(argc, argv, short_options, long_options,
                          [&raw](int option, const char* value) { take(raw, option, value); });
    // Only the options member is moved from; the raw texts beside it are still read below.
    HistoryOptions options = std::move(raw.options);
    // Returning here lets "--help" work without a command, and next to a bad date or an unknown
    // command.
    if (options.help || options.version) {
        return options;
    }
    if (words.empty()) {
        throw UsageError("no command given (changes, list, members, graph, common, report or copy)");
    }
    options.command = command_named(words.front());
    // Has to come before the loop below, which would reject the paths of FROM and TO as member
    // ids.
    if (options.command == HistoryCommand::copy) {
        read_copy(options, raw, words);
        return options;
    }
    // Starts at 1 to skip the command. Ids keep the order typed, and duplicates are kept too.
    for (std::size_t i = 1; i < words.size(); ++i) {
        options.members.push_back(member_number(words.at(i)));
    }
    // The times are parsed before check because it compares them. As a result a malformed time is
    // reported ahead of a misplaced option: "list --since=x 5" complains about x, not about
    // --since.
    if (raw.since) {
        options.since = when("--since", *raw.since);
    }
    if (raw.until) {
        options.until = when("--until", *raw.until);
    }
    if (raw.at) {
        options.at = when("--at", *raw.at);
    }
    // check goes first, so its messages win when both functions would object.
    check(options, raw);
    read_graph_options(options, raw);
    return options;
}

}  // namespace vkf
