#include "collect/flush_in_background.h"

#include "base/quiet_thread.h"

#include <utility>

namespace vkf {

// Ctrl-C and the like are always taken by the thread that asks the service and watches for a stop.
FlushInBackground::FlushInBackground(std::function<void()> work)
    : work_(std::move(work)), thread_(start_quiet_thread([this] { serve(); })) {}

FlushInBackground::~FlushInBackground() {
    call_off();
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FlushInBackground::start(std::chrono::steady_clock::duration delay) {
    {
        const std::lock_guard lock(mutex_);
        due_ = std::chrono::steady_clock::now() + delay;
        armed_ = true;
    }
    wake_.notify_one();
}

void FlushInBackground::call_off() noexcept {
    (void)stop_waiting();
}

void FlushInBackground::finish() {
    if (std::exception_ptr failure = stop_waiting()) {
        std::rethrow_exception(failure);
    }
}

// Calls the work off or waits for it; what it threw, if it ran.
std::exception_ptr FlushInBackground::stop_waiting() {
    std::unique_lock lock(mutex_);
    armed_ = false;
    wake_.notify_one();
    done_.wait(lock, [this] { return !running_; });
    return std::exchange(failure_, nullptr);
}

void FlushInBackground::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return armed_ || ending_; });
        if (ending_) {
            return;
        }
        if (wake_.wait_until(lock, due_, [this] { return !armed_ || ending_; })) {
            continue;  // called off before its moment
        }
        armed_ = false;
        running_ = true;
        lock.unlock();
        try {
            work_();
        } catch (...) {
            failure_ = std::current_exception();
        }
        lock.lock();
        running_ = false;
        done_.notify_all();
    }
}

}  // namespace vkf
