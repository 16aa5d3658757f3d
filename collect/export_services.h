#pragma once
// What a run of the exporter needs from outside; the program passes the real ones, tests their own.
#include "collect/export_progress.h"
#include "collect/request_pacer.h"
#include "export/save_group.h"
#include "friends/friend_record.h"
#include "lookup/search_callbacks.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// Takes a member's list once it is saved: the id, the moment its reply was read (UTC), the count
// the service reported and the friends. Throws the user's sentence.
using RecordList = std::function<void(const std::string& id, std::chrono::sys_seconds read_at,
                                      std::int64_t count, const TUsers& users)>;

struct ExportServices {
    // One HTTPS client for the whole run, so its connection and cookies carry over.
    HttpGet get;
    // Writes one member's list (the saved file's text) where it belongs; throws the user's sentence.
    // The text is handed over, so one table can keep it without a copy.
    std::function<void(const std::string& id, std::string text)> save;
    std::function<RequestPacer::Clock::time_point()> now;
    // Waits; false when a stop has been asked for, before or during the wait.
    std::function<bool(RequestPacer::Clock::duration)> pause;
    // The signal that asked the run to stop, 0 while none has.
    std::function<int()> stop_signal;
    // Whether a member's list is already where it would be saved; such a member is skipped. Left
    // empty, every member is asked for.
    std::function<bool(const std::string& id)> already_saved;
    // Called with each list right after it is saved: the history, or nothing.
    RecordList record;
    // Told of each member whose list will not be saved (failed or skipped), or nothing: one table
    // for all members moves on past it.
    std::function<void(const std::string& id)> not_saved;
    // Told of each list saved, each member failed and, at the end, the tally; or nothing. It must
    // outlive the run.
    ExportProgress* progress = nullptr;
    // Puts the lists `save` wrote aside since the last call in place together (a folder of lists):
    // each member's id and, when it failed, why, in the order saved. Left empty, a list is in place
    // once `save` returns.
    // With `seal_group`: the lists of the oldest group sealed and not yet handed back, or, with none
    // sealed, of a group sealed now.
    std::function<std::vector<GroupMember>()> put_in_place;
    // Puts the lists saved so far in place once the run is over, given how many there are (one
    // table for all members is written whole only then); or nothing, when each save put its list
    // in place. Throws the user's sentence: then none of them counts as saved.
    std::function<void(std::size_t saved)> finish;
    // Makes the lists `save` wrote aside since the last group a group of their own, put in place
    // while the run goes on; or nothing, when put_in_place alone does that.
    std::function<void()> seal_group;
    // Sends the request for `url` on the run's connection once the reply under way is read, if
    // `still_wanted` says so of that reply's body, so the service prepares it while that reply is
    // read; `get` of `url` then takes its reply (HttpClient::send_ahead). Or nothing.
    using StillWanted = std::function<bool(std::string_view reply)>;
    std::function<void(const std::string& url, StillWanted still_wanted)> send_ahead;
};

}  // namespace vkf
