#pragma once
// Work that is due at a moment the run may spend waiting for a reply: a group of lists written
// aside must be in place within a second of its first list, whatever a slow reply does meanwhile.
// One thread serves every request of the run, rather than a thread started for each.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vkf {

class FlushInBackground {
  public:
    // Starts the thread, idle until start(). It takes no signal: a stop still reaches the run.
    explicit FlushInBackground(std::function<void()> work);
    FlushInBackground(const FlushInBackground&) = delete;
    FlushInBackground& operator=(const FlushInBackground&) = delete;
    FlushInBackground(FlushInBackground&&) = delete;
    FlushInBackground& operator=(FlushInBackground&&) = delete;
    // As call_off, then ends the thread.
    ~FlushInBackground();

    // Runs the work on the thread once `delay` has passed, unless finish() or call_off() comes first.
    void start(std::chrono::steady_clock::duration delay);

    // Calls the work off if it has not begun, and waits for it if it has; what it threw is dropped.
    void call_off() noexcept;

    // As call_off, then throws what the work threw.
    void finish();

  private:
    void serve();
    std::exception_ptr stop_waiting();

    std::function<void()> work_;
    std::mutex mutex_;
    std::condition_variable wake_;  // the thread: started, called off, or the end
    std::condition_variable done_;  // the caller: the work is over
    std::chrono::steady_clock::time_point due_;
    bool armed_ = false;
    bool running_ = false;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace vkf
