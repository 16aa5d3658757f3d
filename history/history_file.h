#pragma once
// Where the history lies and how it is opened: checked to be a vkfriends history before SQLite
// touches it, so that any other file is left exactly as it was.
#include "history/history_database.h"

#include <memory>
#include <string>
#include <string_view>

namespace vkf {

// ${XDG_DATA_HOME:-~/.local/share}/vkfriends/history.sqlite
std::string default_history_path();

// Whether the history named is a PostgreSQL database (a postgresql:// or postgres:// address)
// rather than an SQLite file's path.
bool is_database_address(std::string_view history);

// Opens the history at `path` for recording: makes its folder (0700) and the file (0600) when
// missing, makes a new file a history and an older one of the newest layout; write-ahead log,
// foreign keys checked, statements waiting for other runs up to history_busy_wait. Throws with
// the file untouched when it is not a vkfriends history: not a regular file, not an SQLite
// database, another program's database, a newer layout; and when it cannot be written.
std::unique_ptr<Database> open_history_for_recording(const std::string& path);

// Opens the history at `path` for reading, after the same checks; a missing or empty file is
// refused too. Never writes to it, and leaves no log beside a file that had none.
std::unique_ptr<Database> open_history_for_reading(const std::string& path);
// Either one opens a PostgreSQL history when `path` is its address: a database of the newest layout
// for recording (made so under a lock), one that holds a history for reading, every transaction
// read-only.

}  // namespace vkf
