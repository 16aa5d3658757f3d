#pragma once
// Work that is due at a moment the run may spend waiting for a reply: a group of lists written
// aside must be in place within a second of its first list, whatever a slow reply does meanwhile.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vkf {

class FlushInBackground {
  public:
    // Runs `work` on a thread of its own once `delay` has passed, unless finish() or the
    // destructor comes first. The thread takes no signal: a stop still reaches the run itself.
    FlushInBackground(std::chrono::steady_clock::duration delay, std::function<void()> work);
    FlushInBackground(const FlushInBackground&) = delete;
    FlushInBackground& operator=(const FlushInBackground&) = delete;
    FlushInBackground(FlushInBackground&&) = delete;
    FlushInBackground& operator=(FlushInBackground&&) = delete;
    // Calls the work off if it has not begun, and waits for it if it has.
    ~FlushInBackground();

    // As the destructor, then throws what the work threw.
    void finish();

  private:
    void wait_then_work(std::chrono::steady_clock::duration delay);
    void stop();

    std::function<void()> work_;
    std::mutex mutex_;
    std::condition_variable called_off_;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace vkf
