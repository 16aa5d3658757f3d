#pragma once
// Calling a program's option parser the way its main does, for the tests of its command line.
#include "cli/usage_error.h"

#include <string>
#include <utility>
#include <vector>

namespace vkf::test {

// What `parse` makes of `args` given after the program's name, as argc and argv.
template <class Parse>
auto parse_command_line(const char* program, std::vector<std::string> args, Parse parse) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return parse(static_cast<int>(args.size()), argv.data());
}

// The usage error `parse` throws, or "(no error)".
template <class Parse>
std::string usage_problem_of(Parse&& parse) {
    try {
        std::forward<Parse>(parse)();
    } catch (const UsageError& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace vkf::test
