#pragma once
// The run itself: one search per member, exactly as the window searches, each list saved the way
// the window saves it.
#include "cli/progress.h"
#include "cli/request_pacer.h"
#include "lookup/friend_search.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// The service's refusal "Too many requests per second": the request is worth sending again.
inline constexpr int too_many_requests = 6;
inline constexpr int refusal_retries = 3;
inline constexpr std::chrono::seconds refusal_wait{1};

// Takes a member's list once it is saved: the id, the moment its reply was read (UTC), the count
// the service reported and the friends. Throws the user's sentence.
using RecordList = std::function<void(const std::string& id, std::chrono::sys_seconds read_at,
                                      std::int64_t count, const TUsers& users)>;

// What a run needs from outside; the program passes the real ones, tests their own.
struct ExportServices {
    // One HTTPS client for the whole run, so its connection and cookies carry over.
    HttpGet get;
    // Writes one member's list (the saved file's text) where it belongs; throws the user's sentence.
    std::function<void(const std::string& id, std::string_view text)> save;
    std::function<RequestPacer::Clock::time_point()> now;
    // Waits; false when a stop has been asked for, before or during the wait.
    std::function<bool(RequestPacer::Clock::duration)> pause;
    // The signal that asked the run to stop, 0 while none has.
    std::function<int()> stop_signal;
    // Called with each list right after it is saved: the history, or nothing.
    RecordList record;
};

// Searches the friends of each of `ids` (each once, in order) at most `rate` requests a second
// (0: no limit), saves each list and hands it to `record`. A failed member is reported as
// "<id>: <message>" and the run goes on; a refusal 6 is tried again after a second, at most three
// times. A stop signal ends the run once the request under way is answered and its list saved.
// Reports to `progress`, summary included.
ExportTally export_friend_lists(const std::vector<std::string>& ids, const std::string& access_token,
                                int rate, const ExportServices& services, Progress& progress);

}  // namespace vkf
