/*
 * Writes one list's snapshot through statements built once with the writer and run with new values
 * at each call. The kind of snapshot picks the branch, and only a replacement goes on to states
 * and friendships, one run per id.
 */
#include "history/list_writer.h"

namespace vkf {

SnapshotWriter::SnapshotWriter(const Database& db)
    : add_(db, recorder_sql::add_snapshot),
      replace_(db, recorder_sql::replace_snapshot),
      read_again_(db, recorder_sql::read_again),
      forget_states_(db, recorder_sql::forget_states),
      reopen_(db, recorder_sql::reopen_friendship),
      remove_(db, recorder_sql::remove_friendship) {}

void SnapshotWriter::write(const ListChanges& changes) {
    const recorder_sql::SnapshotRow snapshot{changes.member, changes.read_at, changes.count, changes.items};
    switch (changes.snapshot) {
        case ListChanges::Snapshot::read_again:
            // Only the member and times are passed here, not the count or items.
            read_again_.with({changes.member, changes.latest_first_read, changes.read_at}).run();
            return;
        case ListChanges::Snapshot::added:
            add_.with(snapshot).run();
            return;
        case ListChanges::Snapshot::replaced:
            // The snapshot's states are forgotten before its row is replaced, and friendships
            // follow; an empty back or never_there runs nothing.
            forget_states_.with({changes.member, changes.read_at}).run();
            replace_.with(snapshot).run();
            for (const std::int64_t id : changes.back) {
                reopen_.with({changes.member, changes.read_at, id}).run();
            }
            for (const std::int64_t id : changes.never_there) {
                remove_.with({changes.member, changes.read_at, id}).run();
            }
            return;
    }
}

}  // namespace vkf
