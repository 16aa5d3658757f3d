/*
 * Turns argv into an Options value in two passes, so that a request for help or the version wins
 * over a bad value elsewhere on the line. The first pass has take() store what was typed, with
 * rate, batch, format and depth kept as text in RawOptions. The second, in parse_options, converts
 * those texts with one small parser per option and overwrites the defaults of Options. check()
 * comes last, because it judges combinations through several_members and output_kind, which need
 * the final format and depth. Bad values and combinations leave as UsageError.
 */
#include "cli/export/options.h"

#include "base/safe_text.h"
#include "cli/export/output_kind.h"
#include "cli/member_id.h"
#include "cli/option_parser.h"
#include "cli/usage_error.h"
#include "lookup/batch_search.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace vkf {

// The figures here are plain text and follow nothing by themselves: the defaults repeat those in
// Options, the id list limits repeat the constants of id_input.h, and the upper bound of --batch
// repeats max_calls_per_request. Change them together. The declaration in options.h gives this
// const pointer external linkage, which main.cpp relies on.
const char* const help_text =
    "Usage: vkfriends-export [OPTIONS] ID...\n"
    "       vkfriends-export [OPTIONS] -i FILE\n"
    "Save the friend lists of VK members as text, one line per friend.\n"
    "\n"
    "  -o, --output=PATH     one id: the file to write (default and \"-\": standard\n"
    "                        output); several ids or -i: a folder, made if\n"
    "                        missing, that gets one ID.txt per member; an\n"
    "                        existing folder or a PATH ending in \"/\" is a folder\n"
    "                        for one id too. With --format=csv or jsonl, several\n"
    "                        ids or -i and \"-\" or a PATH ending in .csv (.jsonl):\n"
    "                        one table for all, a member_id column first\n"
    "  -i, --input=FILE      read the ids from FILE, one a line (\"-\": standard\n"
    "                        input); blank lines and lines starting with # are\n"
    "                        skipped\n"
    "      --rate=N          at most N requests per second (default 3; 0: no limit)\n"
    "      --batch=N         ask for up to N members in one request, 1 to 25\n"
    "                        (default 25)\n"
    "      --format=FORMAT   lines (default: the window's ID.txt), csv (ID.csv)\n"
    "                        or jsonl (ID.jsonl)\n"
    "      --skip-existing   leave out members whose file is already there\n"
    "      --depth=N         1 (default): the members' lists; 2: then the list of\n"
    "                        every friend of theirs too, each person once, in\n"
    "                        -o FOLDER (a friend's list that cannot be read is\n"
    "                        counted as private and fails nothing)\n"
    "  -q, --quiet           print nothing but errors\n"
    "      --debug-log=FILE  write diagnostic messages to FILE\n"
    "      --history[=FILE]  also record each list saved in the history FILE\n"
    "                        (default: ~/.local/share/vkfriends/history.sqlite)\n"
    "                        or the PostgreSQL database postgresql://USER@HOST/DB;\n"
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

// from_chars takes neither leading blanks nor a "+", and reports a number too big for int as an
// error. Comparing `end` with the end of the text refuses trailing characters: "3x" parses as 3
// but stops one character early.
int requests_per_second(std::string_view value) {
    int rate = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), rate);
    // The empty test has to come before front(), which needs a character. The test for "-" is
    // needed because from_chars accepts a sign for an int, so "-5" would otherwise pass as a rate,
    // and "-0" as no limit.
    if (value.empty() || value.front() == '-' || error != std::errc{} || end != value.data() + value.size()) {
        throw UsageError("--rate wants a whole number of requests per second (0: no limit), not " +
                         quoted_single_line(value));
    }
    return rate;
}

// No test for a minus sign is needed here, unlike in requests_per_second: from_chars does not
// accept one for an unsigned type, so "-1" fails as no number at all. "0" does parse and is caught
// by the lower bound.
std::size_t members_per_request(std::string_view value) {
    std::size_t batch = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), batch);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() || batch < 1 ||
        batch > max_calls_per_request) {
        throw UsageError("--batch wants a number of members from 1 to " +
                         std::to_string(max_calls_per_request) + ", not " + quoted_single_line(value));
    }
    return batch;
}

// Names are matched exactly and in lower case: "CSV" is refused, and so is an empty value.
ListFormat list_format(std::string_view value) {
    if (value == "lines") {
        return ListFormat::lines;
    }
    if (value == "csv") {
        return ListFormat::csv;
    }
    if (value == "jsonl") {
        return ListFormat::jsonl;
    }
    throw UsageError("--format wants lines, csv or jsonl, not " + quoted_single_line(value));
}

// Options without a letter get numbers past every character.
enum LongOnly : int {
    rate_option = 256,
    batch_option,
    format_option,
    skip_existing_option,
    debug_log_option,
    history_option,
    version_option,
    depth_option,
};

// A leading ':' has getopt tell a missing argument (':') apart from an unknown option ('?').
constexpr const char* short_options = ":o:i:qh";
// getopt_long takes any unambiguous abbreviation of these, "--name=value" and "--name value" alike;
// --history takes its file only after "=", so the word after a bare --history stays an id.
constexpr std::array<option, 13> long_options{{
    {"depth", required_argument, nullptr, depth_option},
    {"output", required_argument, nullptr, 'o'},
    {"input", required_argument, nullptr, 'i'},
    {"rate", required_argument, nullptr, rate_option},
    {"batch", required_argument, nullptr, batch_option},
    {"format", required_argument, nullptr, format_option},
    {"skip-existing", no_argument, nullptr, skip_existing_option},
    {"quiet", no_argument, nullptr, 'q'},
    {"debug-log", required_argument, nullptr, debug_log_option},
    {"history", optional_argument, nullptr, history_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
}};

// The options as typed; the values are checked only once --help and --version have had their say.
struct RawOptions {
    // Switches, paths and ids go straight in here. Its rate, batch, format and depth keep their
    // defaults until parse_options has converted the texts below.
    Options options;
    // Empty when the option was not given, which leaves the default standing; an option given with
    // an empty value holds an empty string and is refused by its parser.
    std::optional<std::string> rate;
    std::optional<std::string> batch;
    std::optional<std::string> format;
    std::optional<std::string> depth;
};

// Called once for each option, in the order typed. A repeated option replaces the earlier one, so
// only the last value is ever checked: "--rate=x --rate=5" gives 5 without an error.
void take(RawOptions& raw, int option, const char* value) {
    Options& options = raw.options;
    switch (option) {
        case 'o':
            options.output = value;
            break;
        case 'i':
            options.input = value;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            options.help = true;
            break;
        case rate_option:
            raw.rate = value;
            break;
        case batch_option:
            raw.batch = value;
            break;
        case format_option:
            raw.format = value;
            break;
        case skip_existing_option:
            options.skip_existing = true;
            break;
        case debug_log_option:
            options.debug_log = value;
            break;
        case history_option:
            options.history = true;
            // A bare --history comes with a null pointer, which must not reach the string
            // constructor; it leaves the file unset. "--history=" gives an empty string instead,
            // which check() refuses. A later bare --history also clears the file of an earlier
            // --history=FILE.
            options.history_file = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
            break;
        case version_option:
            options.version = true;
            break;
        case depth_option:
            raw.depth = optarg;
            break;
        default:
            break;
    }
}

// The order matters: simple faults are told first, so that the later tests can rely on them and
// the user gets the most specific message. From output_kind on, the answer may depend on the disk,
// as an existing folder changes what -o means.
void check(const Options& options) {
    if (options.input && !options.ids.empty()) {
        throw UsageError("give either ids or -i FILE, not both");
    }
    if (!options.input && options.ids.empty()) {
        throw UsageError("no member id given");
    }
    // Covers only ids typed as arguments; those behind -i are checked when the list is read. It
    // comes before several_members, which brings the ids to canonical form.
    for (const std::string& id : options.ids) {
        if (const auto problem = member_id_problem(id)) {
            throw UsageError(*problem);
        }
    }
    // Without this, an empty path with one id would be taken for a file name by output_kind.
    if (options.output && options.output->empty()) {
        throw UsageError("-o wants a path");
    }
    if (options.history_file && options.history_file->empty()) {
        throw UsageError("--history= wants a path");
    }
    if (!options.output && options.input) {
        throw UsageError("-i needs -o FOLDER for the lists");
    }
    // Counts members rather than words: "1 01" is one member and may go to standard output without
    // -o.
    if (!options.output && several_members(options)) {
        throw UsageError("several ids need -o FOLDER for the lists");
    }
    if (!options.output && options.skip_existing) {
        throw UsageError("--skip-existing needs -o for the lists");
    }
    const OutputKind kind = output_kind(options);
    // Comes before the table test below, because --depth=2 with one id and no -o is also read as a
    // table to standard output, and would then be told about "-o -", which was not typed.
    if (options.depth == 2 && kind != OutputKind::folder) {
        throw UsageError("--depth=2 saves every friend's list in a file of its own: it needs -o FOLDER");
    }
    // Only "-o -" gets this far, since several members or -i without -o were refused above. A
    // table file needs no such test: output_kind never picks one for the lines format.
    if (kind == OutputKind::table_to_standard_output && options.format == ListFormat::lines) {
        throw UsageError(
            "Several ids or -i with -o - need --format=csv or --format=jsonl, "
            "which put every list in one table");
    }
    if (options.skip_existing && (is_table(kind) || kind == OutputKind::standard_output)) {
        throw UsageError(
            "--skip-existing looks for each member's own file: it needs -o FILE for one id "
            "or -o FOLDER, not standard output or one table for all");
    }
}

}  // namespace

Options parse_options(int argc, char** argv) {
    RawOptions raw;
    raw.options.ids = parse_with_getopt(argc, argv, short_options, long_options,
                                        [&raw](int option, const char* value) { take(raw, option, value); });
    // Moves out only the Options part; the texts of rate, batch, format and depth are separate
    // members of raw and stay readable below.
    Options options = std::move(raw.options);
    if (options.help || options.version) {
        return options;
    }
    if (raw.rate) {
        options.rate = requests_per_second(*raw.rate);
    }
    if (raw.batch) {
        options.batch = members_per_request(*raw.batch);
    }
    if (raw.format) {
        options.format = list_format(*raw.format);
    }
    if (raw.depth) {
        // Compared as text, so "02" is refused too.
        if (*raw.depth != "1" && *raw.depth != "2") {
            throw UsageError("--depth wants 1 or 2, not " + quoted_single_line(*raw.depth));
        }
        options.depth = *raw.depth == "2" ? 2 : 1;
    }
    // Must follow the conversions: "--format=csv -o all.csv 1 2" is a table only once the format
    // is csv, and would be taken for a folder with the default.
    check(options);
    return options;
}

}  // namespace vkf
