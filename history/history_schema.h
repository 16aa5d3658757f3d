#pragma once
// What a vkfriends history holds, and how a database is made one or brought to the newest layout.
//
// person      one row per friend id: the name it had in the latest list that listed it while
//             its account was active (a deleted one is listed as DELETED)
// snapshot    one row per list read of a member that differed from the one before: when it was
//             first read, when the same list was last read again, the service's count, the
//             number of friends listed
// friendship  one row per stretch of time a friend stayed on a member's list: the time it was
//             first seen, and the time it was first seen gone (none while it is still listed);
//             both are times of the member's snapshots. from_start is 1 for the friends of the
//             member's first list, where its history starts: they are not changes.
//
// friend_state one row each time a friend's state on a member's list (active, deleted, banned)
//             differs from the one recorded before (none: active): since the snapshot that
//             showed it. was_listed is 1 when the friend was on the list before it, so that the
//             state changed there; 0 when the friend came with it.
//
// A list read again unchanged moves its snapshot's last read and adds no row. The changes are
// indexed by time (friendship_added, friendship_removed), each index holding the changes alone,
// so what changed last night is read from a few pages, however long the history.
//
// SQLite keeps the layout in PRAGMA user_version, PostgreSQL in the table history_layout. PostgreSQL's
// layout goes a step further on its own (3): no foreign keys, no index of the open friendships, for
// the server checked each key and kept the index on every row written; the recorder writes each
// person and snapshot before what names them, and nothing deletes either.
#include "history/history_database.h"

#include <chrono>
#include <cstdint>

namespace vkf {

// Stored in an SQLite file's header (PRAGMA application_id): "VKFH". Another program's database
// carries another value, a new file none. PostgreSQL's migrations take it as their lock's key.
inline constexpr std::int32_t history_application_id = 0x564B4648;

// How long a statement waits for another run that holds the file, before it gives up. Another
// run holds it for one member's changes at a time, so a wait seldom lasts a second.
inline constexpr std::chrono::seconds history_busy_wait{90};

// Makes the database, new or older, a history of the newest layout, in one transaction; does
// nothing to one already there. Throws when it is of a newer layout than this program knows.
void bring_up_to_date(Database& db);

// Throws unless the database's layout is one this program reads, without changing it; one of an
// older layout gets what it lacks for this connection alone.
void prepare_for_reading(Database& db);

}  // namespace vkf
