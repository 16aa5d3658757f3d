#include "cli/history/ending_signals.h"

#include "export/unfinished_file.h"

#include <array>
#include <csignal>
#include <stdexcept>

namespace vkf {

namespace {

constexpr std::array ending_signals{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                                    SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// The handler was reset as it was entered, so the signal raised again ends the program, as its
// own action has it, once this handler returns.
extern "C" void on_ending_signal(int number) {
    remove_unfinished_files();
    (void)std::raise(number);
}

}  // namespace

void remove_unfinished_files_on_ending_signals() {
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int number : ending_signals) {
        struct sigaction previous {};
        // A signal ignored when the program started (nohup's hang-up) stays ignored.
        if (sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(number, &action, nullptr) != 0) {
            throw std::runtime_error("Could not catch the signals that end the program");
        }
    }
}

}  // namespace vkf
