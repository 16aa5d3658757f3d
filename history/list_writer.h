#pragma once
// Writes what a list changes (list_changes.h) into the history, within the recorder's write
// transaction, in the order the foreign keys want: the snapshot and the people before the
// friendships and states that name them. One writer per engine (Database::list_writer): SQLite
// runs a statement a row, PostgreSQL sends each kind of row as one statement of arrays in its
// pipeline.
#include "history/history_database.h"
#include "history/list_changes.h"
#include "history/recorder_sql.h"

namespace vkf {

class ListWriter {
  public:
    ListWriter() = default;
    virtual ~ListWriter() = default;
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;
    ListWriter(ListWriter&&) = delete;
    ListWriter& operator=(ListWriter&&) = delete;

    virtual void write(const ListChanges& changes) = 0;
};

// The writes both engines say alike and make a few of a list: its snapshot, and the friendships of
// a snapshot it replaces that it opens again or removes. Each engine's writer starts with these.
class SnapshotWriter {
  public:
    explicit SnapshotWriter(const Database& db);
    void write(const ListChanges& changes);

  private:
    Prepared<recorder_sql::SnapshotRow> add_;
    Prepared<recorder_sql::SnapshotRow> replace_;
    Prepared<recorder_sql::SnapshotReadAgain> read_again_;
    Prepared<recorder_sql::MemberAt> forget_states_;
    Prepared<recorder_sql::FriendAt> reopen_;
    Prepared<recorder_sql::FriendAt> remove_;
};

}  // namespace vkf
