/*
 * Turns the command line into an Options value or throws UsageError. parse_options copies the argv
 * pointers, takes out bare --history words and lets GLib fill local variables, which are then
 * copied into Options. With --help or --version it returns at that point; otherwise the texts of
 * --rate, --batch and --format are converted, and check judges the combination of options last.
 * GLib's own complaints are worded by option_problem, the rest here, so bad usage reaches the
 * caller as one exception type.
 */
#include "cli/options.h"

#include "base/owner.h"
#include "cli/member_id.h"
#include "cli/option_problem.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"
#include "lookup/batch_search.h"

#include <glib.h>

#include <charconv>
#include <string_view>
#include <vector>

namespace vkf {

// The limits are written out by hand: 20 digits restates max_id_digits, and the --batch range
// restates what members_per_request enforces with max_calls_per_request, so change them together.
const char* const help_text =
    "Usage: vkfriends-export [OPTIONS] ID...\n"
    "       vkfriends-export [OPTIONS] -i FILE\n"
    "Save the friend lists of VK members as text, one line per friend.\n"
    "\n"
    "  -o, --output=PATH     one id: the file to write (default: standard output);\n"
    "                        several ids or -i: a folder, made if missing, that\n"
    "                        gets one ID.txt per member\n"
    "  -i, --input=FILE      read the ids from FILE, one a line (\"-\": standard\n"
    "                        input); blank lines and lines starting with # are\n"
    "                        skipped\n"
    "      --rate=N          at most N requests per second (default 3; 0: no limit)\n"
    "      --batch=N         ask for up to N members in one request, 1 to 25\n"
    "                        (default 25)\n"
    "      --format=FORMAT   lines (default: the window's ID.txt), csv (ID.csv)\n"
    "                        or jsonl (ID.jsonl)\n"
    "      --skip-existing   leave out members whose file is already there\n"
    "  -q, --quiet           print nothing but errors\n"
    "      --debug-log=FILE  write diagnostic messages to FILE\n"
    "      --history[=FILE]  also record each list saved in the history FILE\n"
    "                        (default: ~/.local/share/vkfriends/history.sqlite);\n"
    "                        vkfriends-history shows what changed\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "An ID is decimal digits, at most 20, with \"-\" in front for a negative one\n"
    "(put negative ids after \"--\"). FILE may hold up to 100000 ids, in lines of\n"
    "up to 4096 bytes, 16 MiB in all. Ids with leading zeros name the same member.\n"
    "Lists longer than 5000 friends are asked for page by page and saved whole.\n"
    "Existing files are replaced. Ctrl-C stops after the request under way.\n"
    "The access token comes from VK_ACCESS_TOKEN, the desktop keyring or\n"
    "~/.config/vkfriends/access_token; see vkfriends-export(1).\n"
    "Exit status: 0 every list saved, 1 any failed, 2 usage error, 130 interrupted\n"
    "(143 by SIGTERM).\n";

namespace {

using GOptionContextPtr = Owner<GOptionContext, &g_option_context_free>;

// from_chars must consume the whole text: "3" gives 3, while "3x" stops at the x and is refused,
// as is a number too large for int. The test for a leading minus also catches "-0", which would
// otherwise parse as 0 and lift the limit.
int requests_per_second(const char* text) {
    const std::string_view value = text;
    int rate = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), rate);
    if (value.empty() || value.front() == '-' || error != std::errc{} || end != value.data() + value.size()) {
        throw UsageError("--rate wants a whole number of requests per second (0: no limit), not " +
                         quoted(value));
    }
    return rate;
}

// Parsing into an unsigned type makes from_chars refuse a minus sign, so no separate test is
// needed as for --rate. A batch of 0 parses but fails the lower bound; the upper bound itself is
// accepted.
std::size_t members_per_request(const char* text) {
    const std::string_view value = text;
    std::size_t batch = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), batch);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || batch < 1 ||
        batch > max_calls_per_request) {
        throw UsageError("--batch wants a number of members from 1 to " +
                         std::to_string(max_calls_per_request) + ", not " + quoted(value));
    }
    return batch;
}

// The match is exact and case-sensitive, so CSV is refused.
ListFormat list_format(const char* text) {
    const std::string_view value = text;
    if (value == "lines") {
        return ListFormat::lines;
    }
    if (value == "csv") {
        return ListFormat::csv;
    }
    if (value == "jsonl") {
        return ListFormat::jsonl;
    }
    throw UsageError("--format wants lines, csv or jsonl, not " + quoted(value));
}

// --history takes its file only as --history=FILE: alone it names the default history, and the
// word after it is an id as usual. GLib would take that word for the option's value, so a bare
// --history is taken out (up to "--") before GLib sees the rest.
bool take_bare_history(std::vector<char*>& arguments) {
    bool found = false;
    // The loop stops at "--", so a --history after it stays an operand. erase returns the
    // following element, hence no ++it in that branch: "prog --history 5" becomes "prog 5" and the
    // result is true. --history=FILE does not match and is left to GLib.
    for (auto it = arguments.begin(); it != arguments.end() && std::string_view(*it) != "--";) {
        if (std::string_view(*it) == "--history") {
            found = true;
            it = arguments.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

// The first broken rule is the one reported. Past the first two tests there is exactly one source
// of ids, typed words or a file. Ids inside the -i file are not looked at here.
void check(const Options& options) {
    if (options.input && !options.ids.empty()) {
        throw UsageError("give either ids or -i FILE, not both");
    }
    if (!options.input && options.ids.empty()) {
        throw UsageError("no member id given");
    }
    for (const std::string& id : options.ids) {
        if (const auto problem = member_id_problem(id)) {
            throw UsageError(*problem);
        }
    }
    // An option given with an empty value is set but empty, unlike one left out.
    if (options.output && options.output->empty()) {
        throw UsageError("-o wants a path");
    }
    if (options.history_file && options.history_file->empty()) {
        throw UsageError("--history= wants a path");
    }
    if (!options.output && options.input) {
        throw UsageError("-i needs -o FOLDER for the lists");
    }
    // The count is of ids as typed, so "7 7" is already several.
    if (!options.output && options.ids.size() > 1) {
        throw UsageError("several ids need -o FOLDER for the lists");
    }
    if (!options.output && options.skip_existing) {
        throw UsageError("--skip-existing needs -o for the lists");
    }
}

}  // namespace

Options parse_options(int argc, char** argv) {
    gchar* output = nullptr;
    gchar* input = nullptr;
    gchar* rate = nullptr;
    gchar* batch = nullptr;
    gchar* format = nullptr;
    gboolean skip_existing = FALSE;
    gchar* debug_log = nullptr;
    gchar** ids = nullptr;
    gboolean quiet = FALSE;
    gboolean help = FALSE;
    gboolean version = FALSE;
    gchar* history_file = nullptr;
    // Descriptions stay empty: the help text is written out whole above.
    GOptionEntry entries[] = {
        {"output", 'o', 0, G_OPTION_ARG_FILENAME, &output, nullptr, nullptr},
        {"input", 'i', 0, G_OPTION_ARG_FILENAME, &input, nullptr, nullptr},
        {"rate", 0, 0, G_OPTION_ARG_STRING, &rate, nullptr, nullptr},
        {"batch", 0, 0, G_OPTION_ARG_STRING, &batch, nullptr, nullptr},
        {"format", 0, 0, G_OPTION_ARG_STRING, &format, nullptr, nullptr},
        {"skip-existing", 0, 0, G_OPTION_ARG_NONE, &skip_existing, nullptr, nullptr},
        {"quiet", 'q', 0, G_OPTION_ARG_NONE, &quiet, nullptr, nullptr},
        {"debug-log", 0, 0, G_OPTION_ARG_FILENAME, &debug_log, nullptr, nullptr},
        {"history", 0, 0, G_OPTION_ARG_FILENAME, &history_file, nullptr, nullptr},
        {"help", 'h', 0, G_OPTION_ARG_NONE, &help, nullptr, nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, nullptr, nullptr},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &ids, nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    const GOptionContextPtr context(g_option_context_new(nullptr));
    // GLib's built-in --help prints generated text and exits the process; with it switched off,
    // the word just sets the help flag in entries.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_add_main_entries(context.get(), entries, nullptr);

    // GLib takes the parsed arguments out of the array it is given; argv itself stays as it is.
    std::vector<char*> arguments(argv, argv + argc);
    const bool bare_history = take_bare_history(arguments);
    // Taken from the vector, not from argc, because bare --history words may be gone by now.
    int count = static_cast<int>(arguments.size());
    char** array = arguments.data();
    GError* raw_error = nullptr;
    const bool parsed = g_option_context_parse(context.get(), &count, &array, &raw_error) != FALSE;
    const GErrorPtr error(raw_error);
    // GLib allocated these strings; owning them before the first throw below frees them on every
    // path. The raw pointers stay usable until the function returns.
    const GCharPtr output_owner(output);
    const GCharPtr input_owner(input);
    const GCharPtr rate_owner(rate);
    const GCharPtr batch_owner(batch);
    const GCharPtr format_owner(format);
    const GCharPtr debug_log_owner(debug_log);
    const GCharPtr history_file_owner(history_file);
    const GStrvPtr ids_owner(ids);
    // A failed parse sets the error, so it can be dereferenced here.
    if (!parsed) {
        throw UsageError(option_problem(*error));
    }

    Options options;
    options.help = help != FALSE;
    options.version = version != FALSE;
    options.quiet = quiet != FALSE;
    options.skip_existing = skip_existing != FALSE;
    // ids stays null when no operand was given; otherwise a null pointer ends the array.
    for (gchar** id = ids; id != nullptr && *id != nullptr; ++id) {
        options.ids.emplace_back(*id);
    }
    // Copied only when given: a string must not be built from null, and check has to tell an
    // absent path from an empty one.
    if (output != nullptr) {
        options.output = output;
    }
    if (input != nullptr) {
        options.input = input;
    }
    if (debug_log != nullptr) {
        options.debug_log = debug_log;
    }
    // Bare --history turns the history on and leaves history_file unset; --history=FILE sets both.
    options.history = bare_history || history_file != nullptr;
    if (history_file != nullptr) {
        options.history_file = history_file;
    }
    // Returning before the conversions and check lets --help work without an id, and even beside a
    // bad --rate value. Words GLib could not parse have already thrown.
    if (options.help || options.version) {
        return options;
    }
    if (rate != nullptr) {
        options.rate = requests_per_second(rate);
    }
    if (batch != nullptr) {
        options.batch = members_per_request(batch);
    }
    if (format != nullptr) {
        options.format = list_format(format);
    }
    check(options);
    return options;
}

}  // namespace vkf
