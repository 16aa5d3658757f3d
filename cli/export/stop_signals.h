#pragma once
// Ctrl-C and SIGTERM during a run: the request under way finishes and its list is saved, then the
// run stops. The client takes an interrupted wait for a timeout that is not up yet, so the signal
// does not break the transfer; the handlers are installed with SA_RESTART all the same, for every
// other call the signal might land in.
#include <chrono>

namespace vkf {

// What the first stop signal says on standard error, from its handler, so that a user waiting for a
// slow reply sees at once that Ctrl-C was heard.
enum class StopNotice {
    none,                 // not a terminal: standard error stays as it was
    line,                 // stop_notice_text on a line of its own
    after_progress_line,  // the same, first clearing the progress line rewritten in place
};

inline constexpr const char* stop_notice_text =
    "Stopping after the request under way; press Ctrl-C again to stop now.\n";

class StopSignals {
  public:
    // Catches SIGINT and SIGTERM until destroyed. The first one of a kind asks the run to stop
    // (and says so, as `notice` has it); a second of the same kind ends the program at once, for
    // a user who will not wait, after removing the hidden file of a save under way.
    explicit StopSignals(StopNotice notice = StopNotice::none);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    StopSignals(StopSignals&&) = delete;
    StopSignals& operator=(StopSignals&&) = delete;

    // The number of the signal that asked to stop; 0 while none has.
    [[nodiscard]] static int received() noexcept;
};

// Sleeps for `duration`, or less when a stop signal comes meanwhile. Returns false when a stop
// has been asked for, before or during the pause.
bool pause_unless_stopped(std::chrono::nanoseconds duration);

}  // namespace vkf
