#include "cli/option_parser.h"

#include "cli/member_id.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"

#include <string_view>

namespace vkf {

namespace {

// "--name" of the option getopt reported by its value.
std::string long_name(int value, std::span<const option> long_options) {
    for (const option& entry : long_options) {
        if (entry.name != nullptr && entry.val == value) {
            return std::string("--") + entry.name;
        }
    }
    return "-" + std::string(1, static_cast<char>(value));
}

// The long options `typed` ("--name" or "--name=value") may abbreviate.
std::vector<std::string> long_matches(std::string_view typed, std::span<const option> long_options) {
    const std::string_view name = typed.substr(2, typed.find('=') - 2);
    std::vector<std::string> found;
    for (const option& entry : long_options) {
        if (entry.name != nullptr && std::string_view(entry.name).starts_with(name)) {
            found.push_back(std::string("--") + entry.name);
        }
    }
    return found;
}

std::string unknown_long(std::string_view typed, std::span<const option> long_options) {
    const std::vector<std::string> matches = long_matches(typed, long_options);
    const std::string name(typed.substr(0, typed.find('=')));
    if (matches.size() > 1) {
        std::string message = "Ambiguous option " + one_line(name) + ": it could be " + matches.front();
        for (std::size_t i = 1; i < matches.size(); ++i) {
            message += (i + 1 == matches.size() ? " or " : ", ") + matches.at(i);
        }
        return message;
    }
    if (matches.size() == 1 && typed.find('=') != std::string_view::npos) {
        return matches.front() + " takes no value";
    }
    return "Unknown option " + one_line(name);
}

// An unknown letter: a negative id typed before "--" reads as letters, and gets a hint.
std::string unknown_short(char letter, std::string_view word) {
    if (word.size() > 1 && word.front() == '-' && word.find(letter, 1) != std::string_view::npos &&
        !member_id_problem(word)) {
        return "Unknown option " + std::string(word) + " (put negative ids after \"--\")";
    }
    return "Unknown option " + one_line(std::string("-") + letter);
}

// The word getopt stopped in: the one it is in the middle of, or the one it has just left.
std::string_view word_of_letter(char letter, const std::vector<char*>& arguments, int argc) {
    for (const int at : {optind, optind - 1}) {
        if (at > 0 && at < argc) {
            const std::string_view word = arguments.at(static_cast<std::size_t>(at));
            if (word.size() > 1 && word.front() == '-' && !word.starts_with("--") &&
                word.find(letter, 1) != std::string_view::npos) {
                return word;
            }
        }
    }
    return {};
}

std::string getopt_problem(int found, const std::vector<char*>& arguments, int argc,
                           std::span<const option> long_options) {
    const std::string_view word =
        optind > 0 && optind <= argc ? arguments.at(static_cast<std::size_t>(optind - 1)) : "";
    if (found == ':') {
        const std::string name = word.starts_with("--") ? long_name(optopt, long_options)
                                                        : "-" + std::string(1, static_cast<char>(optopt));
        return "Missing argument for " + name;
    }
    if (word.starts_with("--")) {
        return unknown_long(word, long_options);
    }
    const char letter = static_cast<char>(optopt);
    return unknown_short(letter, word_of_letter(letter, arguments, argc));
}

}  // namespace

std::vector<std::string> parse_with_getopt(int argc, char** argv, const char* short_options,
                                           std::span<const option> long_options, const TakeOption& take) {
    // getopt_long may reorder the array it is given (operands after options); argv stays as it is.
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    optind = 0;  // 0, not 1: glibc starts afresh, forgetting a word left half read by an earlier parse
    opterr = 0;  // the messages are ours
    for (;;) {
        const int found = getopt_long(argc, arguments.data(), short_options, long_options.data(), nullptr);
        if (found == -1) {
            break;
        }
        if (found == '?' || found == ':') {
            throw UsageError(getopt_problem(found, arguments, argc, long_options));
        }
        take(found, optarg);
    }
    std::vector<std::string> operands;
    for (int i = optind; i < argc; ++i) {
        operands.emplace_back(arguments.at(static_cast<std::size_t>(i)));
    }
    return operands;
}

}  // namespace vkf
