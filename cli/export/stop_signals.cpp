#include "cli/export/stop_signals.h"

#include "cli/export/progress.h"
#include "export/unfinished_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace vkf {

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t notice = static_cast<std::sig_atomic_t>(StopNotice::none);

void say(std::string_view text) {
    // A notice that cannot be shown changes nothing about the stop itself.
    if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
        return;
    }
}

// Only write(2) here: the handler may have cut into stdio or the allocator.
void tell_stop() {
    const auto kind = static_cast<StopNotice>(notice);
    if (kind == StopNotice::none) {
        return;
    }
    if (kind == StopNotice::after_progress_line) {
        say(clear_line);
    }
    say(stop_notice_text);
}

constexpr std::array<int, 2> stop_signal_numbers{SIGINT, SIGTERM};
// The handlers in place before ours, given back when StopSignals goes.
std::array<struct sigaction, 2> previous{};

// The second signal of a kind: the program ends at once, as the signal's own action has it, but
// first removes the hidden files of saves under way, which would otherwise stay behind. The
// handler was reset as it was entered, so the signal raised again ends the program once this
// handler returns.
extern "C" void on_second_stop_signal(int number) {
    remove_unfinished_files();
    (void)std::raise(number);
}

extern "C" void on_stop_signal(int number) {
    const int saved_errno = errno;
    if (stop_signal == 0) {
        stop_signal = number;
        tell_stop();
    }
    // Held back while this runs, so no second one can come before the next handler is in place.
    struct sigaction second {};
    second.sa_handler = on_second_stop_signal;
    sigemptyset(&second.sa_mask);
    second.sa_flags = SA_RESTART | SA_RESETHAND;
    (void)sigaction(number, &second, nullptr);
    errno = saved_errno;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : stop_signal_numbers) {
        sigaddset(&set, number);
    }
    return set;
}

timespec to_timespec(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

}  // namespace

StopSignals::StopSignals(StopNotice notice_kind) {
    stop_signal = 0;
    notice = static_cast<std::sig_atomic_t>(notice_kind);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // The handler serves once, then hands the kind to on_second_stop_signal.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < stop_signal_numbers.size(); ++i) {
        if (sigaction(stop_signal_numbers.at(i), &action, &previous.at(i)) != 0) {
            throw std::runtime_error("Could not catch the stop signals");
        }
    }
}

StopSignals::~StopSignals() {
    notice = static_cast<std::sig_atomic_t>(StopNotice::none);
    for (std::size_t i = 0; i < stop_signal_numbers.size(); ++i) {
        sigaction(stop_signal_numbers.at(i), &previous.at(i), nullptr);
    }
}

int StopSignals::received() noexcept {
    return stop_signal;
}

bool pause_unless_stopped(std::chrono::nanoseconds duration) {
    // The stop signals are held back between the check and the wait, and ppoll lets them in only
    // while it waits, so one that comes just before the wait still ends it.
    const sigset_t held = stop_set();
    sigset_t original;
    pthread_sigmask(SIG_BLOCK, &held, &original);
    sigset_t open = original;
    for (const int number : stop_signal_numbers) {
        sigdelset(&open, number);
    }
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (stop_signal == 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
            break;
        }
        const timespec wait = to_timespec(left);
        if (ppoll(nullptr, 0, &wait, &open) < 0 && errno != EINTR) {
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &original, nullptr);
    return stop_signal == 0;
}

}  // namespace vkf
