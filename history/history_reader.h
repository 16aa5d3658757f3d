#pragma once
// Reads the history back: what changed, a member's list at a time, the members recorded. Never
// changes the file.
#include "friends/friend_record.h"
#include "friends/graph_parts.h"
#include "history/history_database.h"
#include "history/history_time.h"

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

// What a graph or the shared friends are of: the lists of `members` (every recorded member when
// empty) as they stood `at` (each member's latest list when none); a dynamic graph holds every
// list ever recorded of them instead.
struct GraphQuery {
    std::vector<std::int64_t> members;
    std::optional<HistoryTime> at;
    bool dynamic = false;
};

// A person on the lists of several members.
struct SharedFriend {
    TUser person;
    std::vector<std::int64_t> members;  // ascending
};

// The ids as a JSON array, the way the queries take a list of members (HistorySql::in_members).
std::string json_id_array(const std::vector<std::int64_t>& ids);

struct ReportQuery;
struct HistoryReport;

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

    // The undirected graph of the query's lists: every node first, in ascending id order (the
    // members and everyone on their lists), then every edge, one per pair of people however many
    // of the two list the other, in ascending order of its ids. A dynamic graph's nodes and edges
    // carry their spells: the stretches of time they were on the lists, merged where they meet.
    // Throws NotRecorded as list_at does for a member given.
    void graph(const GraphQuery& query, const std::function<void(const GraphNode&)>& each_node,
               const std::function<void(const GraphEdge&)>& each_edge);

    // Hands `each` every person on the lists of at least `least` of the query's members, the most
    // shared first, then by ascending id; returns the number of members the query holds, and
    // hands nothing when it is fewer than `least`. Throws NotRecorded as list_at does.
    std::size_t common(const GraphQuery& query, std::size_t least,
                       const std::function<void(const SharedFriend&)>& each);

    // What the report shows of the query's members over its period, read in one read transaction
    // (history_report.h). Throws NotRecorded for a member given that was never recorded or not yet at
    // the period's end, and for a history or a period that holds no list.
    HistoryReport report(const ReportQuery& query);

  private:
    void check_recorded(std::int64_t member);
    // Throws NotRecorded when the member has no list at or before `when` (seconds).
    void check_recorded_at(std::int64_t member, std::int64_t when);
    void check_members(const std::vector<std::int64_t>& members, std::optional<HistoryTime> at);
    Statement selection(std::string_view sql, const GraphQuery& query);

    std::unique_ptr<Database> db_;
};

}  // namespace vkf
