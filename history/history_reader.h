#pragma once
// Reads the history back: what changed, a member's list at a time, the members recorded. Never
// changes the file.
#include "friends/friend_record.h"
#include "history/history_time.h"
#include "history/sqlite_database.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vkf {

struct FriendChange {
    HistoryTime at;
    std::int64_t member = 0;
    bool added = false;  // first seen at `at`; else first seen gone then, or a state change
    TUser person;        // with the friend's latest name of an account in use
    std::string state;   // a state change: "deleted", "banned" or "active"; empty for the others
};

struct RecordedMember {
    std::int64_t member = 0;
    std::int64_t friends = 0;  // lines of its latest list
    HistoryTime latest;        // when its latest list was last read
};

// A question the history has no answer to: a member never recorded, a time before the first list.
class NotRecorded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HistoryReader {
  public:
    // Opens the history at `path` read-only; see open_history_for_reading.
    explicit HistoryReader(const std::string& path);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;
    HistoryReader(HistoryReader&&) = delete;
    HistoryReader& operator=(HistoryReader&&) = delete;

    // Hands `each` every change at or after `since` (all when none) of `members` (every member when
    // empty), oldest first, then by member, then by friend id. A member's first list is where its
    // history starts, not a change. Throws NotRecorded for a member given that was never recorded.
    void changes(std::optional<HistoryTime> since, const std::vector<std::int64_t>& members,
                 const std::function<void(const FriendChange&)>& each);

    // The member's list as recorded at `at` (the latest when none), in ascending friend id order,
    // each friend with its latest name. Throws NotRecorded for a member never recorded or a time
    // before its first list.
    TUsers list_at(std::int64_t member, std::optional<HistoryTime> at);

    // Every recorded member, in ascending id order.
    std::vector<RecordedMember> members();

  private:
    void check_recorded(std::int64_t member);

    std::unique_ptr<Database> db_;
};

}  // namespace vkf
