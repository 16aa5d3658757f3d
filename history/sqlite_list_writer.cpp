/*
 * Writes one list's changes to SQLite row by row, with statements prepared once in the
 * constructor. write() goes from the rows referred to towards those that refer to them: the
 * snapshot, the people, then the friends' states and the friendships. It neither begins nor
 * commits a transaction itself, so the caller's has to surround it for the changes to stand or
 * fall together.
 */
#include "history/sqlite_list_writer.h"

namespace vkf {

namespace {

// Person: a person new to the history; one another run wrote since it was looked for fails the
// transaction, and the list is tried again.
constexpr std::string_view add_person_sql =
    "INSERT INTO person (id, first_name, last_name) VALUES (?1, ?2, ?3)";

// Person: a person's name written where it changed.
constexpr std::string_view rename_person_sql =
    "INSERT INTO person (id, first_name, last_name) VALUES (?1, ?2, ?3) ON CONFLICT (id) DO UPDATE "
    "SET first_name = excluded.first_name, last_name = excluded.last_name "
    "WHERE first_name IS NOT excluded.first_name OR last_name IS NOT excluded.last_name";

constexpr std::string_view add_state_sql =
    "INSERT INTO friend_state (member_id, friend_id, since, state, was_listed) VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr std::string_view add_friendship_sql =
    "INSERT INTO friendship (member_id, seen, friend_id, from_start) VALUES (?1, ?2, ?3, ?4)";

// The key names the second the friendship began, so an earlier friendship with the same person,
// under another seen, is left alone.
constexpr std::string_view end_friendship_sql =
    "UPDATE friendship SET gone = ?4 WHERE member_id = ?1 AND seen = ?2 AND friend_id = ?3";

}  // namespace

SqliteListWriter::SqliteListWriter(const Database& db)
    : snapshot_(db),
      add_person_(db, add_person_sql),
      rename_person_(db, rename_person_sql),
      add_state_(db, add_state_sql),
      add_friendship_(db, add_friendship_sql),
      end_friendship_(db, end_friendship_sql) {}

void SqliteListWriter::write(const ListChanges& changes) {
    // friend_state.since and friendship.seen and gone refer to a snapshot's first_read: with
    // foreign keys checked, that row must exist before the loops below run.
    snapshot_.write(changes);
    // People come before states and friendships, whose friend_id refers to person.
    for (const Friend* f : changes.new_people) {
        add_person_.with({f->id, f->name.first, f->name.last}).run();
    }
    for (const Friend* f : changes.renamed) {
        rename_person_.with({f->id, f->name.first, f->name.last}).run();
    }
    for (const StateChange& state : changes.states) {
        add_state_
            .with({changes.member, state.friend_id, changes.read_at, state.state, state.was_listed ? 1 : 0})
            .run();
    }
    for (const std::int64_t id : changes.seen) {
        add_friendship_.with({changes.member, changes.read_at, id, changes.from_start ? 1 : 0}).run();
    }
    for (const GoneFriend& gone : changes.gone) {
        end_friendship_.with({changes.member, gone.seen, gone.friend_id, changes.read_at}).run();
    }
}

}  // namespace vkf
