/*
 * Answers questions about recorded friend lists by running prepared statements on one connection
 * and turning their rows into values. A friendship row holds when a friend was first seen and,
 * once it has ended, when it was seen gone, so a past list is worked out from these intervals.
 * Questions that name a member consult the snapshot table first, so an unrecorded member raises
 * NotRecorded instead of passing for an empty result.
 */
#include "history/history_reader.h"

#include "friends/friend_builder.h"
#include "history/history_file.h"
#include "history/id_list.h"
#include "history/person_name.h"

#include <limits>

namespace vkf {

namespace {

// Additions are the friendships first seen after the member's first list, removals those first seen
// gone, state changes the states of friends already listed; each part walks its own index in the
// order printed.
std::string changes_sql(const HistorySql& sql) {
    // The outer parentheses matter: without them the OR would escape the ANDs before it and let
    // rows outside the time bound through.
    const auto given = [&sql](std::string_view column) {
        std::string condition = "(";
        condition.append(sql.no_members).append(" OR ").append(column).append(sql.in_members).append(")");
        return condition;
    };
    // The three parts must keep the same column order, which changes() reads by position. Column
    // three is the kind: 1 added, 0 removed, 2 state change. A friendship that both began and
    // ended since ?1 gives two rows.
    return "SELECT f.seen, f.member_id, 1, f.friend_id, p.first_name, p.last_name, NULL "
           "FROM friendship f JOIN person p ON p.id = f.friend_id "
           "WHERE f.from_start = 0 AND f.seen >= ?1 AND " +
           given("f.member_id") +
           " UNION ALL "
           "SELECT f.gone, f.member_id, 0, f.friend_id, p.first_name, p.last_name, NULL "
           "FROM friendship f JOIN person p ON p.id = f.friend_id "
           "WHERE f.gone IS NOT NULL AND f.gone >= ?1 AND " +
           given("f.member_id") +
           " UNION ALL "
           "SELECT s.since, s.member_id, 2, s.friend_id, p.first_name, p.last_name, s.state "
           "FROM friend_state s JOIN person p ON p.id = s.friend_id "
           "WHERE s.was_listed = 1 AND s.since >= ?1 AND " +
           given("s.member_id") + " ORDER BY 1, 2, 4";
}

// The interval is half-open: a friend seen at 100 and gone at 200 is listed at 100 and 199, but
// not at 200.
constexpr std::string_view list_sql = R"sql(
SELECT f.friend_id, p.first_name, p.last_name
FROM friendship f JOIN person p ON p.id = f.friend_id
WHERE f.member_id = ?1 AND f.seen <= ?2 AND (f.gone IS NULL OR f.gone > ?2)
ORDER BY f.friend_id
)sql";

}  // namespace

std::string json_id_array(const std::vector<std::int64_t>& ids) {
    return id_list(ids, '[', ']');
}

namespace {

[[noreturn]] void never_recorded(std::int64_t member) {
    throw NotRecorded("No list of " + std::to_string(member) + " is recorded in the history.");
}

HistoryTime time_of(std::int64_t seconds) {
    return HistoryTime{std::chrono::seconds{seconds}};
}

}  // namespace

HistoryReader::HistoryReader(const std::string& path) : db_(open_history_for_reading(path)) {}

HistoryReader::~HistoryReader() = default;

void HistoryReader::check_recorded(std::int64_t member) {
    Statement statement = db_->prepare("SELECT 1 FROM snapshot WHERE member_id = ?1 LIMIT 1");
    if (!statement.bind(1, member).step()) {
        never_recorded(member);
    }
}

void HistoryReader::changes(std::optional<HistoryTime> since, const std::vector<std::int64_t>& members,
                            const std::function<void(const FriendChange&)>& each) {
    // Checking them all before the query means a throw comes before `each` has been called.
    for (const std::int64_t member : members) {
        check_recorded(member);
    }
    Statement statement = db_->prepare(changes_sql(db_->sql()));
    // The smallest integer makes every time bound true, so one query serves with or without
    // `since`.
    statement.bind(1, since ? since->time_since_epoch().count() : std::numeric_limits<std::int64_t>::min());
    if (members.empty()) {
        statement.bind_null(2);
    } else {
        statement.bind(2, json_id_array(members));
    }
    // One object is reused for all rows, so a callback that keeps a change must copy it.
    FriendChange change;
    while (statement.step()) {
        change.at = time_of(statement.integer(0));
        change.member = statement.integer(1);
        change.added = statement.integer(2) == 1;
        change.person = make_friend(statement.integer(3), statement.text(4), statement.text(5));
        change.state = statement.text(6);
        each(change);
    }
}

void HistoryReader::check_recorded_at(std::int64_t member, std::int64_t when) {
    Statement first = db_->prepare("SELECT MIN(first_read) FROM snapshot WHERE member_id = ?1");
    // MIN gives one row even when nothing matches, so the null test is what detects an unrecorded
    // member.
    if (!first.bind(1, member).step() || first.is_null(0)) {
        never_recorded(member);
    }
    if (first.integer(0) > when) {
        throw NotRecorded("No list of " + std::to_string(member) + " is recorded at or before " +
                          iso_time(time_of(when)) + "; the first is from " +
                          iso_time(time_of(first.integer(0))) + ".");
    }
}

TUsers HistoryReader::list_at(std::int64_t member, std::optional<HistoryTime> at) {
    // At the largest integer no recorded `gone` is later, so only friendships still open remain:
    // the latest list.
    const std::int64_t when = at ? at->time_since_epoch().count() : std::numeric_limits<std::int64_t>::max();
    check_recorded_at(member, when);
    Statement statement = db_->prepare(list_sql);
    statement.bind(1, member).bind(2, when);
    TUsers users;
    while (statement.step()) {
        users.push_back(make_friend(statement.integer(0), statement.text(1), statement.text(2)));
    }
    return users;
}

std::vector<RecordedMember> HistoryReader::members() {
    Statement statement = db_->prepare(db_->sql().latest_snapshots);
    std::vector<RecordedMember> found;
    while (statement.step()) {
        // Filled by position, so the column order must follow RecordedMember's fields.
        found.push_back({statement.integer(0), statement.integer(1), time_of(statement.integer(2))});
    }
    return found;
}

}  // namespace vkf
