#pragma once
// What vkfriends-history report shows, read from the history as one value: the period, each member's
// friends night by night, the network at the end of the period, the friends shared most and each
// member's changes. Every part is bounded: the network by the people it may draw, the changes by the
// lines shown a member; what is left out is counted.
#include "friends/friend_record.h"
#include "friends/graph_parts.h"
#include "history/history_reader.h"
#include "history/history_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vkf {

struct ReportQuery {
    std::vector<std::int64_t> members;  // every recorded member when empty
    std::optional<HistoryTime> since;   // the first list's time when none
    std::optional<HistoryTime> until;   // the latest read when none
    std::size_t least = 2;              // the network holds the people on at least this many lists
    std::size_t most_drawn = 2000;      // people in the network, the members first
    std::size_t most_shared = 50;       // people in the shared audience
    std::size_t changes_shown = 100;    // a member's changes listed; the rest are counted
};

// A member over the period. The friends are the lines of its lists as read.
struct MemberCounts {
    std::int64_t id = 0;
    TUser person;            // FullName empty when no list names the member
    std::int64_t start = 0;  // its list at the start of the period, or its first in it
    std::int64_t end = 0;    // its list at the end
    std::int64_t gained = 0;
    std::int64_t lost = 0;
    std::int64_t deactivated = 0;  // friends on the list who became deleted or banned
    // One value a night of the period: the list it had that night, none where it was not read.
    std::vector<std::optional<std::int64_t>> nights;
};

enum class ChangeKind { joined, left, state };

struct ReportChange {
    HistoryTime at;
    ChangeKind kind = ChangeKind::joined;
    TUser person;       // with the latest name of an account in use
    std::string state;  // a state change's: "deleted", "banned" or "active"
};

// A member's changes in the period, in order of time, then kind, then friend id.
struct MemberChanges {
    std::size_t member = 0;  // its place in HistoryReport::members
    std::vector<ReportChange> shown;
    std::size_t more = 0;  // changes past the ones shown
};

struct NetworkPerson {
    std::int64_t id = 0;
    TUser person;                  // FullName empty when no list names the person
    bool member = false;           // one of the report's members
    std::string state = "active";  // at the end of the period: active, deleted or banned
    std::size_t lists = 0;         // how many of the members' lists hold the person
};

// The members and the people on at least `least` of their lists at the end of the period, with the
// friendships among them.
struct ReportNetwork {
    // The members, then the others; each the most shared first, then by id.
    std::vector<NetworkPerson> people;
    std::vector<NodePair> friendships;  // places in `people`, the lower first, ascending
    std::size_t left_out = 0;           // people past most_drawn
};

struct HistoryReport {
    HistoryTime since;
    HistoryTime until;
    // The days (their start, UTC) on which a list of the members was read within the period.
    std::vector<HistoryTime> nights;
    std::vector<MemberCounts> members;  // ascending id
    std::int64_t people_at_end = 0;     // everyone on the members' lists at the end
    std::int64_t gained = 0;            // friendships
    std::int64_t lost = 0;
    std::int64_t deactivated = 0;  // people who became deleted or banned on a member's list
    std::size_t least = 2;
    ReportNetwork network;
    std::vector<SharedFriend> shared;    // the most shared first, then by id
    std::vector<MemberChanges> changes;  // the members with any, ascending id
};

}  // namespace vkf
