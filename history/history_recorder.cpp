#include "history/history_recorder.h"

#include "friends/id_number.h"
#include "history/history_file.h"
#include "history/list_changes.h"
#include "history/list_writer.h"
#include "history/recorder_reads.h"

#include <glib.h>

namespace vkf {

namespace {

// Rows written after which the planner's figures are first brought up to date: a first night of a
// thousand members writes some hundreds of thousands, a later one a few thousand. Each time after,
// eight times as many: the figures matter while the tables grow from little, and the planner scales
// those it has by a table's size, whereas each refresh reads a sample of every table (a first night
// takes one, not two).
constexpr std::size_t rows_between_statistics = 100000;
constexpr std::size_t statistics_growth = 8;

// The lists are recorded whether or not the figures could be gathered; the server's own
// statistics catch up later.
void refresh_statistics(Database& db) {
    try {
        db.exec(std::string(db.sql().refresh_statistics));
    } catch (const DatabaseError& error) {
        g_debug("history: the planner's figures were not brought up to date: %s", error.what());
    }
}

}  // namespace

HistoryRecorder::HistoryRecorder(const std::string& path)
    : db_(open_history_for_recording(path)),
      reads_(std::make_unique<RecorderReads>(*db_)),
      writer_(db_->list_writer()),
      rows_before_statistics_(rows_between_statistics) {}

HistoryRecorder::~HistoryRecorder() = default;

// One list in one transaction, under a lock on the member: a second run recording it at the same
// moment reads what the first wrote. Returns the rows written.
std::size_t HistoryRecorder::record_once(const NewList& list, std::string_view member_id,
                                         HistoryTime read_at) {
    WriteTransaction transaction(*db_);
    db_->lock_member(list.member);
    const MemberOnRecord recorded = reads_->read(list);
    if (left_out(recorded, list)) {
        g_debug("history: the list of %s read at %s is older than the one recorded, left out",
                std::string(member_id).c_str(), iso_time(read_at).c_str());
        return 0;
    }
    const ListChanges changes = list_changes(recorded, list);
    writer_->write(changes);
    transaction.commit();
    return changes.rows();
}

void HistoryRecorder::record(std::string_view member_id, HistoryTime read_at, std::int64_t count,
                             const TUsers& users) {
    const auto member = id_number(member_id);
    if (!member) {
        throw DatabaseError("The history \"" + db_->name() + "\" cannot record the member id \"" +
                            std::string(member_id) + "\": it is too large.");
    }
    const NewList list = new_list(*member, read_at.time_since_epoch().count(), count, users, db_->name());

    // Runs recording other members at once may take the same people in another order; the server
    // breaks such a deadlock off, and the list is tried again.
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        try {
            rows_since_statistics_ += record_once(list, member_id, read_at);
            if (rows_since_statistics_ >= rows_before_statistics_ && !db_->sql().refresh_statistics.empty()) {
                rows_since_statistics_ = 0;
                rows_before_statistics_ *= statistics_growth;
                refresh_statistics(*db_);
            }
            return;
        } catch (const TransactionConflict&) {
            if (attempt == attempts) {
                throw;
            }
        }
    }
}

}  // namespace vkf
