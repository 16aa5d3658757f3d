// vkfriends-history: what changed in the friend lists vkfriends-export --history recorded. Reads
// the history only; no network, no window.
#include "base/standard_descriptors.h"
#include "cli/history_commands.h"
#include "cli/history_options.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"

#include <cstdio>
#include <exception>

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr const char* program = "vkfriends-history";

int run(int argc, char** argv) {
    const vkf::HistoryOptions options = vkf::parse_history_options(argc, argv);
    if (options.help) {
        (void)std::fputs(vkf::history_help_text, stdout);
        return exit_done;
    }
    if (options.version) {
        (void)std::printf("%s %s\n", program, VKF_VERSION);
        return exit_done;
    }
    vkf::run_history_command(options, stdout);
    return exit_done;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed standard descriptor would hand its number to the history file.
    vkf::reopen_closed_standard_descriptors();
    try {
        return run(argc, argv);
    } catch (const vkf::UsageError& error) {
        (void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, error.what(),
                           program);
        return exit_usage;
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "%s: %s\n", program, vkf::message_line(error.what()).c_str());
        return exit_failed;
    }
}
