#pragma once
// The service allows a user token three requests a second. The pacer spaces the starts of
// requests evenly, retries included, rather than letting a burst through and then waiting; and it
// lets no request start until a second has passed since the end of the one `per_second` requests
// before it. The service counts requests as they reach it, some time after they start (a new
// connection's handshake, a slow network): a request that reached it late must not make the next
// ones look too close to it.
#include <chrono>
#include <cstddef>
#include <deque>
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

    // Notes that the request under way ended (answered or failed) at `now`.
    void finished(Clock::time_point now);

  private:
    Clock::duration spacing_;
    std::size_t per_second_;
    std::optional<Clock::time_point> last_start_;
    std::deque<Clock::time_point> ends_;  // of the last per_second_ requests, oldest first
};

}  // namespace vkf
