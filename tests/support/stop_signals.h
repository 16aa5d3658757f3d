#pragma once
// For the stand-in servers that run until told to stop: SIGTERM and SIGINT are blocked before any
// server thread starts, so only the main thread's wait below ever sees them.
#include <csignal>

#include <pthread.h>

namespace vkf::test {

class StopSignals {
  public:
    // Blocks the two signals for this thread and every thread started after it.
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }

    // Returns once one of them has come.
    void wait() const {
        int signal_number = 0;
        sigwait(&signals_, &signal_number);
    }

  private:
    sigset_t signals_{};
};

}  // namespace vkf::test
