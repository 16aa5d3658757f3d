// The statements PostgreSQL says its own way; sqlite_engine.cpp has the same ones for SQLite. The
// layout is SQLite's, its integers 64-bit as SQLite's are.
#include "history/postgres_database.h"

#include <array>

namespace vkf {

namespace {

constexpr std::string_view first_layout_sql = R"sql(
CREATE TABLE person (
    id BIGINT PRIMARY KEY,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL
);
CREATE TABLE snapshot (
    member_id BIGINT NOT NULL,
    first_read BIGINT NOT NULL,
    last_read BIGINT NOT NULL,
    reported_count BIGINT NOT NULL,
    items BIGINT NOT NULL,
    PRIMARY KEY (member_id, first_read)
);
CREATE TABLE friendship (
    member_id BIGINT NOT NULL,
    seen BIGINT NOT NULL,
    friend_id BIGINT NOT NULL REFERENCES person (id),
    gone BIGINT,
    from_start INTEGER NOT NULL,
    PRIMARY KEY (member_id, seen, friend_id),
    FOREIGN KEY (member_id, seen) REFERENCES snapshot (member_id, first_read),
    FOREIGN KEY (member_id, gone) REFERENCES snapshot (member_id, first_read)
);
CREATE INDEX friendship_open ON friendship (member_id, friend_id) WHERE gone IS NULL;
CREATE INDEX friendship_added ON friendship (seen, member_id, friend_id, from_start) WHERE from_start = 0;
CREATE INDEX friendship_removed ON friendship (gone, member_id, friend_id) WHERE gone IS NOT NULL;
)sql";

constexpr std::string_view friend_state_sql = R"sql(
CREATE TABLE friend_state (
    member_id BIGINT NOT NULL,
    friend_id BIGINT NOT NULL REFERENCES person (id),
    since BIGINT NOT NULL,
    state TEXT NOT NULL,
    was_listed INTEGER NOT NULL,
    PRIMARY KEY (member_id, friend_id, since),
    FOREIGN KEY (member_id, since) REFERENCES snapshot (member_id, first_read)
);
CREATE INDEX friend_state_changed ON friend_state (since, member_id, friend_id) WHERE was_listed = 1;
CREATE INDEX friend_state_person ON friend_state (friend_id, since);
)sql";

// Layout 3, PostgreSQL's own: the foreign keys taken off, and the index of the open friendships.
// Each row that names a person or a snapshot had the server look that one up and lock it, which
// cost more than writing the row; the recorder writes each person and snapshot before what names
// it, in the same transaction, and nothing deletes either. A member's open friendships are read as
// fast from the primary key, as SQLite reads them, and every row written kept the index up to date.
// The primary keys and the other indexes stay.
constexpr std::string_view lighter_writes_sql = R"sql(
DO $$
DECLARE
    c record;
BEGIN
    FOR c IN SELECT conrelid::regclass AS t, conname FROM pg_constraint
             WHERE contype = 'f' AND conrelid IN ('friendship'::regclass, 'friend_state'::regclass)
    LOOP
        EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', c.t, c.conname);
    END LOOP;
END
$$;
DROP INDEX IF EXISTS friendship_open;
)sql";

constexpr std::array<std::string_view, postgres_history_version> migrations{
    first_layout_sql, friend_state_sql, lighter_writes_sql};

}  // namespace

const HistorySql postgres_sql{
    .migrations = migrations,
    // Every PostgreSQL history was made with layout 2 at least.
    .friend_state_for_reading = "",
    .no_members = "CAST(?2 AS text) IS NULL",
    .in_members = " IN (SELECT value::bigint FROM json_array_elements_text(CAST(?2 AS text)::json))",
    // Each statement is a round trip to the server: a member's rows go in one.
    .rows_as_arrays = true,
    // The ids as an array of the server's own: the index is then searched for all of them in one go,
    // twice as fast as for each number of a set. Given in braces rather than made so by the server,
    // whose translate() took some 7 % of its time on a later night.
    .people_among = "SELECT id, first_name, last_name FROM person WHERE id = ANY(CAST(?1 AS bigint[]))",
    .people_brackets = "{}",
    .name_changed =
        "INSERT INTO person (id, first_name, last_name) "
        "SELECT * FROM unnest(?1::bigint[], ?2::text[], ?3::text[]) ON CONFLICT (id) DO UPDATE "
        "SET first_name = excluded.first_name, last_name = excluded.last_name "
        "WHERE person.first_name IS DISTINCT FROM excluded.first_name "
        "OR person.last_name IS DISTINCT FROM excluded.last_name",
    // A plain insert: one that may find the person there already costs the server half as much again.
    .person_new =
        "INSERT INTO person (id, first_name, last_name) "
        "SELECT * FROM unnest(?1::bigint[], ?2::text[], ?3::text[])",
    .friendship_seen =
        "INSERT INTO friendship (member_id, seen, friend_id, from_start) "
        "SELECT ?1::bigint, ?2::bigint, f, ?4::integer FROM unnest(?3::bigint[]) AS f",
    .friendship_gone =
        "UPDATE friendship f SET gone = ?4::bigint "
        "FROM unnest(?2::bigint[], ?3::bigint[]) AS r (seen, friend_id) "
        "WHERE f.member_id = ?1::bigint AND f.seen = r.seen AND f.friend_id = r.friend_id",
    .state_changed =
        "INSERT INTO friend_state (member_id, friend_id, since, state, was_listed) "
        "SELECT ?1::bigint, r.friend_id, ?3::bigint, r.state, r.was_listed "
        "FROM unnest(?2::bigint[], ?4::text[], ?5::integer[]) AS r (friend_id, state, was_listed)",
    // The server's own statistics run a minute or more behind a night's first lists: until then the
    // planner takes the new rows for few and reads whole tables where an index would do. What the
    // recorder's statements need is the tables' sizes, which a small sample gives as well as a full
    // one, in a tenth of the time; the server's own refresh brings the rest later.
    .refresh_statistics =
        "SET default_statistics_target = 10; "
        "ANALYZE person, snapshot, friendship, friend_state; "
        "RESET default_statistics_target",
    .latest_snapshots =
        "SELECT DISTINCT ON (member_id) member_id, items, last_read FROM snapshot "
        "ORDER BY member_id, first_read DESC",
    // READ COMMITTED, the server's default, takes a new snapshot for each statement.
    .begin_read = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY",
};

}  // namespace vkf
