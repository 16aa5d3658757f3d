#pragma once
// Ctrl-C and SIGTERM during a run: the request under way finishes and its list is saved, then the
// run stops. libcurl runs without signals of its own and takes an interrupted wait for a timeout
// that is not up yet, so the signal does not break the transfer; the handlers are installed with
// SA_RESTART all the same, for every other call the signal might land in.
#include <chrono>

namespace vkf {

class StopSignals {
  public:
    // Catches SIGINT and SIGTERM until destroyed. The first one of a kind asks the run to stop;
    // a second of the same kind ends the program at once, for a user who will not wait, after
    // removing the hidden file of a save under way.
    StopSignals();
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
