#pragma once
// How long one request may take and how much it may bring back. The product uses the defaults;
// tests pass shorter limits through the client's constructor.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>

namespace vkf {

struct TimeLimits {
    // Looking the host name up, opening the TCP connection and finishing the TLS handshake.
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    // How long the server may send nothing at all once the request is out: the time since the
    // last byte came, measured exactly.
    std::chrono::seconds read_idle{30};
    // Ceiling for the whole request, so a server that trickles bytes cannot hold the window for ever.
    std::chrono::milliseconds whole_request{std::chrono::seconds(120)};
};

// Milliseconds from `now` until `when`, rounded up, for poll(); 0 once it has passed.
inline int milliseconds_until(std::chrono::steady_clock::time_point when,
                              std::chrono::steady_clock::time_point now) {
    if (when <= now) {
        return 0;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(milliseconds, std::numeric_limits<int>::max()));
}

// The service's largest page is well under 1 MB; anything far beyond that is not a reply we want.
inline constexpr std::size_t max_body_bytes = std::size_t{16} * 1024 * 1024;
// All header lines of one reply (interim replies included) together.
inline constexpr std::size_t max_header_bytes = std::size_t{256} * 1024;
// One status or header line, line end not counted.
inline constexpr std::size_t max_line_length = 16384;

}  // namespace vkf
