/*
 * Starts a thread while the caller's signals are blocked, then restores the caller's mask.
 */
#include "base/quiet_thread.h"

#include <csignal>
#include <utility>

#include <pthread.h>

namespace vkf {

std::thread start_quiet_thread(std::function<void()> work) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread thread(std::move(work));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        // A failed thread start must not leave the caller with its signals blocked.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

}  // namespace vkf
