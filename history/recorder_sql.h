#pragma once
// The recorder's statements that both engines say alike, each beside the parameters it takes: a
// parameters struct's bind() names its fields in the order of ?1, ?2, ... in the statements' texts.
#include "history/history_database.h"

#include <cstdint>
#include <string_view>

namespace vkf::recorder_sql {

struct Member {
    std::int64_t member = 0;
    void bind(Statement& statement) const { bind_in_order(statement, member); }
};

struct MemberAt {
    std::int64_t member = 0;
    std::int64_t read_at = 0;  // the second the new list was read
    void bind(Statement& statement) const { bind_in_order(statement, member, read_at); }
};

struct FriendAt {
    std::int64_t member = 0;
    std::int64_t read_at = 0;
    std::int64_t friend_id = 0;
    void bind(Statement& statement) const { bind_in_order(statement, member, read_at, friend_id); }
};

struct SnapshotRow {
    std::int64_t member = 0;
    std::int64_t read_at = 0;  // its first and last read
    std::int64_t count = 0;
    std::int64_t items = 0;
    void bind(Statement& statement) const { bind_in_order(statement, member, read_at, count, items); }
};

struct SnapshotReadAgain {
    std::int64_t member = 0;
    std::int64_t first_read = 0;  // the snapshot's
    std::int64_t read_at = 0;     // its new last read
    void bind(Statement& statement) const { bind_in_order(statement, member, first_read, read_at); }
};

// Member: the member's latest list, with whether some friend of the member was ever recorded
// deleted or banned (asked here rather than apart, where a statement is a round trip to a server).
inline constexpr std::string_view latest_snapshot =
    "SELECT first_read, last_read, reported_count, items, "
    "CASE WHEN EXISTS (SELECT 1 FROM friend_state WHERE member_id = ?1) THEN 1 ELSE 0 END "
    "FROM snapshot WHERE member_id = ?1 ORDER BY first_read DESC LIMIT 1";

// MemberAt: each friend on the member's latest list, with the state it was last recorded in before
// the new list's second (none: active). Where none of the member's friends was ever deleted or
// banned, asked once, no state is looked up: for each friend it would cost more than the rest.
inline constexpr std::string_view listed_friends =
    "SELECT f.friend_id, f.seen, "
    "CASE WHEN EXISTS (SELECT 1 FROM friend_state WHERE member_id = ?1) THEN "
    "(SELECT s.state FROM friend_state s WHERE s.member_id = f.member_id AND "
    "s.friend_id = f.friend_id AND s.since < ?2 ORDER BY s.since DESC LIMIT 1) END "
    "FROM friendship f WHERE f.member_id = ?1 AND f.gone IS NULL";

// MemberAt: the states recorded of the member's friends before the new list's second, each
// friend's latest last.
inline constexpr std::string_view states_before =
    "SELECT friend_id, state FROM friend_state WHERE member_id = ?1 AND since < ?2 ORDER BY friend_id, since";

// MemberAt: the friendships first seen gone at the new list's second.
inline constexpr std::string_view gone_at =
    "SELECT friend_id FROM friendship WHERE member_id = ?1 AND gone = ?2";

// Member: how many snapshots the member has.
inline constexpr std::string_view snapshot_count = "SELECT count(*) FROM snapshot WHERE member_id = ?1";

// SnapshotRow.
inline constexpr std::string_view add_snapshot =
    "INSERT INTO snapshot (member_id, first_read, last_read, reported_count, items) VALUES (?1, ?2, ?2, ?3, "
    "?4)";

// SnapshotRow: the snapshot of the same second replaced.
inline constexpr std::string_view replace_snapshot =
    "UPDATE snapshot SET last_read = ?2, reported_count = ?3, items = ?4 WHERE member_id = ?1 AND first_read "
    "= ?2";

// SnapshotReadAgain.
inline constexpr std::string_view read_again =
    "UPDATE snapshot SET last_read = ?3 WHERE member_id = ?1 AND first_read = ?2";

// MemberAt: the states a replaced snapshot recorded.
inline constexpr std::string_view forget_states =
    "DELETE FROM friend_state WHERE member_id = ?1 AND since = ?2";

// FriendAt: a friendship a replaced snapshot ended, open again.
inline constexpr std::string_view reopen_friendship =
    "UPDATE friendship SET gone = NULL WHERE member_id = ?1 AND gone = ?2 AND friend_id = ?3";

// FriendAt: a friendship a replaced snapshot began, removed.
inline constexpr std::string_view remove_friendship =
    "DELETE FROM friendship WHERE member_id = ?1 AND seen = ?2 AND friend_id = ?3";

}  // namespace vkf::recorder_sql
