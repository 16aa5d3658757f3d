#pragma once
// What vkfriends-history prints for a command line, or its error, as the tests compare it.
#include "cli/history/history_commands.h"
#include "cli/history/history_options.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace vkf::test {

// The command's output followed by "error: <message>" when it failed part way or at once.
inline std::string command_output(const HistoryOptions& options) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    std::string result;
    try {
        run_history_command(options, out);
    } catch (const std::exception& error) {
        result = std::string("error: ") + error.what();
    }
    (void)std::fclose(out);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);  // open_memstream's buffer
    return std::string(owned.get(), size) + result;
}

}  // namespace vkf::test
