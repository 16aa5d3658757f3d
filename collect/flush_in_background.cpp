#include "collect/flush_in_background.h"

#include <csignal>
#include <utility>

#include <pthread.h>

namespace vkf {

FlushInBackground::FlushInBackground(std::chrono::steady_clock::duration delay, std::function<void()> work)
    : work_(std::move(work)) {
    // The new thread starts with every signal blocked (it inherits the mask), so Ctrl-C and the
    // like are always taken by the thread that asks the service and watches for a stop.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        thread_ = std::thread([this, delay] { wait_then_work(delay); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

FlushInBackground::~FlushInBackground() {
    stop();
}

void FlushInBackground::finish() {
    stop();
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

void FlushInBackground::wait_then_work(std::chrono::steady_clock::duration delay) {
    {
        std::unique_lock lock(mutex_);
        if (called_off_.wait_for(lock, delay, [this] { return stopping_; })) {
            return;
        }
    }
    try {
        work_();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void FlushInBackground::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    called_off_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace vkf
