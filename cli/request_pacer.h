#pragma once
// The service allows a user token three requests a second. The pacer spaces the starts of
// requests evenly, retries included, rather than letting a burst through and then waiting.
#include <chrono>
#include <optional>

namespace vkf {

class RequestPacer {
  public:
    using Clock = std::chrono::steady_clock;

    // At most `per_second` request starts a second, at least 1/per_second s apart; 0: no limit.
    explicit RequestPacer(int per_second);

    // How long to wait, at `now`, before the next request may start (zero when it may at once).
    [[nodiscard]] Clock::duration wait_at(Clock::time_point now) const;

    // Notes that a request starts at `now`.
    void starting(Clock::time_point now) { last_start_ = now; }

  private:
    Clock::duration spacing_;
    std::optional<Clock::time_point> last_start_;
};

}  // namespace vkf
