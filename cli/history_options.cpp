/*
 * Parses the command line of vkfriends-history with GLib's option parser into a HistoryOptions, or
 * throws UsageError with a message for the user. GLib writes the options into local pointers and
 * flags, and owners take the allocated strings over before anything can throw. The first remaining
 * word picks the command and the others become member ids; then check and read_graph_options
 * refuse options that do not fit it. A null pointer means "not typed" throughout, which is why the
 * raw pointers are handed on beside the parsed values.
 */
#include "cli/history_options.h"

#include "base/owner.h"
#include "cli/member_id.h"
#include "cli/option_problem.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"

#include <glib.h>

#include <charconv>
#include <string_view>

namespace vkf {

// One string made of adjacent literals. GLib's generated help is switched off below, so an option
// added to the entries shows up for the user only when it is written here as well.
const char* const history_help_text =
    "Usage: vkfriends-history [--db=FILE] changes [--since=WHEN] [ID...]\n"
    "       vkfriends-history [--db=FILE] list [--at=WHEN] ID\n"
    "       vkfriends-history [--db=FILE] members\n"
    "       vkfriends-history [--db=FILE] graph [--at=WHEN] [--format=graphml|gexf]\n"
    "                         [--dynamic] [-o FILE] [ID...]\n"
    "       vkfriends-history [--db=FILE] common [--min=K] [--at=WHEN] [ID...]\n"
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
    "\n"
    "      --db=FILE     the history (default: ~/.local/share/vkfriends/history.sqlite)\n"
    "      --since=WHEN  only the changes at or after WHEN\n"
    "      --at=WHEN     the lists as they were at WHEN\n"
    "      --format=F    graph in graphml (the default) or gexf\n"
    "      --dynamic     graph with every list ever recorded, for Gephi's timeline\n"
    "                    (gexf only)\n"
    "  -o, --output=FILE write the graph to FILE instead of standard output\n"
    "      --min=K       common: on at least K lists (default 2)\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "WHEN is YYYY-MM-DD (the start of that day) or YYYY-MM-DDTHH:MM:SSZ; every time\n"
    "is UTC. An ID is decimal digits with \"-\" in front for a negative one (put\n"
    "negative ids after \"--\"). The history is only read, never changed.\n"
    "Exit status: 0 done, 1 no history, not a history or a member never recorded,\n"
    "2 usage error.\n";

namespace {

using GOptionContextPtr = Owner<GOptionContext, &g_option_context_free>;

// The caller passes text only when the option was typed, so it is not null here. The option's name
// serves the error message alone.
HistoryTime when(std::string_view option, const char* text) {
    const auto time = parse_when(text);
    if (!time) {
        throw UsageError(std::string(option) +
                         " wants a day (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM:SSZ), not " + quoted(text));
    }
    return *time;
}

// Names match exactly, including case. The list of commands is repeated in this message, in the
// one for a missing command and in the help text, and all three have to follow a new branch.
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
    throw UsageError("unknown command " + quoted(name) + " (changes, list, members, graph or common)");
}

// Text that is not an id gets the message of member_id_problem. The parse after it then catches
// the range: the largest std::int64_t is 9223372036854775807, and from_chars reports an error for
// digits beyond it.
std::int64_t member_number(std::string_view text) {
    if (const auto problem = member_id_problem(text)) {
        throw UsageError(*problem);
    }
    std::int64_t member = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), member);
    // Comparing end as well makes sure the whole text was used, since from_chars succeeds on a
    // numeric start alone.
    if (error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError(quoted(text) + " is not a member id: it is too large");
    }
    return member;
}

// since and at serve only to tell whether the option was typed; their parsed values are already in
// options, as are the command and the ids this function tests.
void check(const HistoryOptions& options, const char* since, const char* at) {
    // "--db=" sets an empty string, which differs from leaving the option out.
    if (options.db && options.db->empty()) {
        throw UsageError("--db wants a path");
    }
    if (since != nullptr && options.command != HistoryCommand::changes) {
        throw UsageError("--since goes with changes only");
    }
    if (at != nullptr && options.command != HistoryCommand::list &&
        options.command != HistoryCommand::graph && options.command != HistoryCommand::common) {
        throw UsageError("--at goes with list, graph and common only");
    }
    // list is refused both without an id and with two or more.
    if (options.command == HistoryCommand::list && options.members.size() != 1) {
        throw UsageError("list wants one member id");
    }
    if (options.command == HistoryCommand::members && !options.members.empty()) {
        throw UsageError("members takes no member id");
    }
}

// graph's and common's own options.
struct GraphWords {
    // These pointers are borrowed from the owners in parse_history_options, which outlive the call
    // that uses them. Null means the option was not typed.
    const char* format = nullptr;
    const char* output = nullptr;
    const char* least = nullptr;
    bool dynamic = false;
};

// Runs for every command, so that graph's options are refused elsewhere, and reads options.at,
// which therefore has to be set before the call.
void read_graph_options(HistoryOptions& options, const GraphWords& words) {
    const bool graph = options.command == HistoryCommand::graph;
    // Only one misplaced option is named, tried in the order format, output, dynamic: "list
    // --dynamic -o x 5" complains about -o.
    if (!graph && (words.format != nullptr || words.output != nullptr || words.dynamic)) {
        throw UsageError(std::string(words.format != nullptr   ? "--format"
                                     : words.output != nullptr ? "-o"
                                                               : "--dynamic") +
                         " goes with graph only");
    }
    if (words.least != nullptr && options.command != HistoryCommand::common) {
        throw UsageError("--min goes with common only");
    }
    // Both names are checked before the choice, so the conditional below can treat everything but
    // "gexf" as graphml.
    if (words.format != nullptr) {
        const std::string_view format = words.format;
        if (format != "graphml" && format != "gexf") {
            throw UsageError("--format wants graphml or gexf, not " + quoted(format));
        }
        options.format = format == "gexf" ? GraphFormat::gexf : GraphFormat::graphml;
    }
    // Comes after the format step because --dynamic is accepted only once options.format is gexf.
    options.dynamic = words.dynamic;
    if (options.dynamic && options.format != GraphFormat::gexf) {
        throw UsageError("--dynamic goes with --format=gexf only");
    }
    if (options.dynamic && options.at) {
        throw UsageError("--dynamic holds every list ever recorded and does not go with --at");
    }
    if (words.output != nullptr) {
        // "--output=" gives a pointer to an empty string and not null, so it needs a test of its
        // own.
        if (*words.output == '\0') {
            throw UsageError("-o wants a path");
        }
        options.output = words.output;
    }
    if (words.least != nullptr) {
        const std::string_view text = words.least;
        std::size_t least = 0;
        // "12" gives 12. "12x" stops at the x and leaves end short of the text's end, "-2" does
        // not parse as an unsigned number, and "1" is below the minimum of two lists.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), least);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size() || least < 2) {
            throw UsageError("--min wants a number of members, 2 or more, not " + quoted(text));
        }
        options.least = least;
    }
}

}  // namespace

HistoryOptions parse_history_options(int argc, char** argv) {
    // The entries below hold the addresses of these locals, and the parse writes through them.
    // Whatever is not typed stays null or FALSE. db, output and words are taken as file names,
    // which GLib does not convert to UTF-8 as it does the plain strings.
    gchar* db = nullptr;
    gchar* since = nullptr;
    gchar* at = nullptr;
    gchar** words = nullptr;
    gchar* format = nullptr;
    gchar* output = nullptr;
    gchar* least = nullptr;
    gboolean dynamic = FALSE;
    gboolean help = FALSE;
    gboolean version = FALSE;
    // Descriptions stay empty: the help text is written out whole above.
    GOptionEntry entries[] = {
        {"db", 0, 0, G_OPTION_ARG_FILENAME, &db, nullptr, nullptr},
        {"since", 0, 0, G_OPTION_ARG_STRING, &since, nullptr, nullptr},
        {"at", 0, 0, G_OPTION_ARG_STRING, &at, nullptr, nullptr},
        {"format", 0, 0, G_OPTION_ARG_STRING, &format, nullptr, nullptr},
        {"dynamic", 0, 0, G_OPTION_ARG_NONE, &dynamic, nullptr, nullptr},
        {"output", 'o', 0, G_OPTION_ARG_FILENAME, &output, nullptr, nullptr},
        {"min", 0, 0, G_OPTION_ARG_STRING, &least, nullptr, nullptr},
        {"help", 'h', 0, G_OPTION_ARG_NONE, &help, nullptr, nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, nullptr, nullptr},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &words, nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    const GOptionContextPtr context(g_option_context_new(nullptr));
    // With its own help enabled GLib would answer --help itself and exit; switched off, --help
    // reaches the entry above and only sets the flag.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_add_main_entries(context.get(), entries, nullptr);

    // GLib takes the parsed arguments out of the array it is given; argv itself stays as it is.
    std::vector<char*> arguments(argv, argv + argc);
    // GLib changes this count and the array pointer as it removes arguments, so both are local
    // copies.
    int count = argc;
    char** array = arguments.data();
    GError* raw_error = nullptr;
    const bool parsed = g_option_context_parse(context.get(), &count, &array, &raw_error) != FALSE;
    // The owners are created straight after the parse and before the first throw, so the strings
    // are freed on every way out. The raw pointers stay usable until the function returns.
    const GErrorPtr error(raw_error);
    const GCharPtr db_owner(db);
    const GCharPtr since_owner(since);
    const GCharPtr at_owner(at);
    const GCharPtr format_owner(format);
    const GCharPtr output_owner(output);
    const GCharPtr least_owner(least);
    const GStrvPtr words_owner(words);
    // GLib sets the error when the parse returns FALSE, so it can be dereferenced here.
    if (!parsed) {
        throw UsageError(option_problem(*error));
    }

    HistoryOptions options;
    options.help = help != FALSE;
    options.version = version != FALSE;
    // Leaves before the command is looked at, so "--help" needs none and a bad time beside it goes
    // unreported.
    if (options.help || options.version) {
        return options;
    }
    // words is null when nothing but options was typed.
    if (words == nullptr || words[0] == nullptr) {
        throw UsageError("no command given (changes, list, members, graph or common)");
    }
    options.command = command_named(words[0]);
    // The array ends with a null pointer. words[0] is the command, so the ids start one further:
    // "common 5 7" gives the members 5 and 7.
    for (gchar** word = words + 1; *word != nullptr; ++word) {
        options.members.push_back(member_number(*word));
    }
    if (db != nullptr) {
        options.db = db;
    }
    // Times are parsed before check, so a malformed WHEN is reported even when the option does not
    // fit the command.
    if (since != nullptr) {
        options.since = when("--since", since);
    }
    if (at != nullptr) {
        options.at = when("--at", at);
    }
    check(options, since, at);
    read_graph_options(options, GraphWords{format, output, least, dynamic != FALSE});
    return options;
}

}  // namespace vkf
