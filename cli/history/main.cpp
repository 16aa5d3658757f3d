// vkfriends-history: what changed in the friend lists vkfriends-export --history recorded. Reads
// the history only; no network, no window.
#include "cli/history/ending_signals.h"
#include "cli/history/history_commands.h"
#include "cli/history/history_options.h"
#include "cli/program_main.h"

#include <cstdio>

namespace {

constexpr int exit_done = 0;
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
    vkf::remove_unfinished_files_on_ending_signals();
    vkf::run_history_command(options, stdout);
    return exit_done;
}

}  // namespace

int main(int argc, char** argv) {
    return vkf::run_program(program, argc, argv, run);
}
