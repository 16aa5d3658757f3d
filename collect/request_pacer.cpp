/*
 * Computes the wait before a request from two limits, the even spacing since the last start and a
 * one-second window since an earlier end. The caller reports each start and end, and wait_at only
 * reads what they recorded.
 */
#include "collect/request_pacer.h"

#include <algorithm>

namespace vkf {

namespace {

// Rounded up, so that N starts never fit into less than (N-1)/N of a second.
RequestPacer::Clock::duration spacing_for(int per_second) {
    if (per_second <= 0) {
        return RequestPacer::Clock::duration::zero();
    }
    const std::chrono::nanoseconds second = std::chrono::seconds(1);
    // For 3 a second this gives 333,333,334 ns, where plain division would drop the fraction.
    const std::chrono::nanoseconds spacing((second.count() + per_second - 1) / per_second);
    return std::chrono::ceil<RequestPacer::Clock::duration>(spacing);
}

}  // namespace

RequestPacer::RequestPacer(int per_second)
    : spacing_(spacing_for(per_second)),
      per_second_(per_second > 0 ? static_cast<std::size_t>(per_second) : 0) {}

RequestPacer::Clock::duration RequestPacer::wait_at(Clock::time_point now) const {
    if (!last_start_) {
        return Clock::duration::zero();
    }
    Clock::time_point turn = *last_start_ + spacing_;
    // With fewer ends recorded, the window is not yet full and spacing alone decides.
    if (per_second_ != 0 && ends_.size() == per_second_) {
        turn = std::max(turn, ends_.front() + std::chrono::seconds(1));
    }
    return turn > now ? turn - now : Clock::duration::zero();
}

void RequestPacer::finished(Clock::time_point now) {
    if (per_second_ == 0) {
        return;
    }
    ends_.push_back(now);
    if (ends_.size() > per_second_) {
        ends_.pop_front();
    }
}

}  // namespace vkf
