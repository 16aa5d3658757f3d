// The statements SQLite says its own way; postgres_engine.cpp has the same ones for PostgreSQL.
#include "history/sqlite_database.h"

#include <array>

namespace vkf {

namespace {

// Layout 2: the state of deleted and banned friends. A file of layout 1 is read with an empty one
// of its own, made for the connection alone (every friend active).
constexpr std::string_view friend_state_sql = R"sql(
CREATE TABLE friend_state (
    member_id INTEGER NOT NULL,
    friend_id INTEGER NOT NULL REFERENCES person (id),
    since INTEGER NOT NULL,
    state TEXT NOT NULL,
    was_listed INTEGER NOT NULL,
    PRIMARY KEY (member_id, friend_id, since),
    FOREIGN KEY (member_id, since) REFERENCES snapshot (member_id, first_read)
) WITHOUT ROWID;
CREATE INDEX friend_state_changed ON friend_state (since, member_id, friend_id) WHERE was_listed = 1;
CREATE INDEX friend_state_person ON friend_state (friend_id, since);
)sql";

constexpr std::string_view friend_state_for_reading_sql = R"sql(
CREATE TEMP TABLE friend_state (
    member_id INTEGER NOT NULL,
    friend_id INTEGER NOT NULL,
    since INTEGER NOT NULL,
    state TEXT NOT NULL,
    was_listed INTEGER NOT NULL,
    PRIMARY KEY (member_id, friend_id, since)
) WITHOUT ROWID;
)sql";

// Layout 1. A later layout adds its step and never changes an earlier one.
constexpr std::string_view first_layout_sql = R"sql(
CREATE TABLE person (
    id INTEGER PRIMARY KEY,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL
);
CREATE TABLE snapshot (
    member_id INTEGER NOT NULL,
    first_read INTEGER NOT NULL,
    last_read INTEGER NOT NULL,
    reported_count INTEGER NOT NULL,
    items INTEGER NOT NULL,
    PRIMARY KEY (member_id, first_read)
) WITHOUT ROWID;
CREATE TABLE friendship (
    member_id INTEGER NOT NULL,
    seen INTEGER NOT NULL,
    friend_id INTEGER NOT NULL REFERENCES person (id),
    gone INTEGER,
    from_start INTEGER NOT NULL,
    PRIMARY KEY (member_id, seen, friend_id),
    FOREIGN KEY (member_id, seen) REFERENCES snapshot (member_id, first_read),
    FOREIGN KEY (member_id, gone) REFERENCES snapshot (member_id, first_read)
) WITHOUT ROWID;
CREATE INDEX friendship_added ON friendship (seen, member_id, friend_id, from_start) WHERE from_start = 0;
CREATE INDEX friendship_removed ON friendship (gone, member_id, friend_id) WHERE gone IS NOT NULL;
)sql";

constexpr std::array<std::string_view, history_version> migrations{first_layout_sql, friend_state_sql};

}  // namespace

const HistorySql sqlite_sql{
    .migrations = migrations,
    .friend_state_for_reading = friend_state_for_reading_sql,
    .no_members = "?2 IS NULL",
    .in_members = " IN (SELECT value FROM json_each(?2))",
    // A statement runs in the process: a row at a time costs no more than many at once.
    .rows_as_arrays = false,
    .people_among =
        "SELECT id, first_name, last_name FROM person WHERE id IN (SELECT value FROM json_each(?1))",
    .people_brackets = "[]",
    .name_changed =
        "INSERT INTO person (id, first_name, last_name) VALUES (?1, ?2, ?3) ON CONFLICT (id) DO UPDATE "
        "SET first_name = excluded.first_name, last_name = excluded.last_name "
        "WHERE first_name IS NOT excluded.first_name OR last_name IS NOT excluded.last_name",
    .person_new = "INSERT INTO person (id, first_name, last_name) VALUES (?1, ?2, ?3)",
    .friendship_seen =
        "INSERT INTO friendship (member_id, seen, friend_id, from_start) VALUES (?1, ?2, ?3, ?4)",
    .friendship_gone =
        "UPDATE friendship SET gone = ?4 WHERE member_id = ?1 AND seen = ?2 AND friend_id = ?3",
    .state_changed =
        "INSERT INTO friend_state (member_id, friend_id, since, state, was_listed) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
    // SQLite plans without figures unless asked to gather them, and the history never asks.
    .refresh_statistics = "",
    // SQLite takes the bare columns from the row that holds the MAX: the member's latest snapshot.
    .latest_snapshots =
        "SELECT member_id, items, last_read, MAX(first_read) FROM snapshot GROUP BY member_id "
        "ORDER BY member_id",
    // A read transaction holds one snapshot of the file from its first read to its end.
    .begin_read = "BEGIN",
};

}  // namespace vkf
