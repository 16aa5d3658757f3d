#pragma once
// While a PipeSignalBlocked lives, a write to a pipe or socket whose reader has gone fails with
// EPIPE instead of ending the whole program with SIGPIPE; a SIGPIPE raised meanwhile is taken back
// before the mask returns. Only the calling thread's mask changes.
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace vkf {

class PipeSignalBlocked {
  public:
    PipeSignalBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked(PipeSignalBlocked&&) = delete;
    PipeSignalBlocked& operator=(PipeSignalBlocked&&) = delete;
    ~PipeSignalBlocked() {
        sigset_t pending;
        if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait{};
            (void)sigtimedwait(&pipe_, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

  private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

}  // namespace vkf
