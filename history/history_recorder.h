#pragma once
// Records each list a run saves into the history: what changed since the member's last list,
// one transaction per list.
#include "friends/friend_record.h"
#include "history/history_database.h"
#include "history/history_time.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vkf {

class ListWriter;
class RecorderReads;
struct NewList;

class HistoryRecorder {
  public:
    // Opens (and when missing makes) the history at `path`; see open_history_for_recording.
    explicit HistoryRecorder(const std::string& path);
    ~HistoryRecorder();
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;
    HistoryRecorder(HistoryRecorder&&) = delete;
    HistoryRecorder& operator=(HistoryRecorder&&) = delete;

    // Records `users`, the list of `member_id` (decimal, as the exporter takes it) read at
    // `read_at`, with the service's own `count`. Against the member's latest list: friends new to
    // it are first seen now, friends missing from it first seen gone now, a friend whose account
    // is deleted, banned or back in use has its state recorded now, a changed name of an account in
    // use replaces the friend's name; an unchanged list (and count) only moves the latest list's
    // last read.
    // A list read before the member's latest recorded one (two runs at once, a clock set back)
    // is left out: the newer one stands. All of it in one transaction, committed before this
    // returns. Throws the user's sentence; nothing of the list is recorded then.
    void record(std::string_view member_id, HistoryTime read_at, std::int64_t count, const TUsers& users);

  private:
    std::size_t record_once(const NewList& list, std::string_view member_id, HistoryTime read_at);

    std::unique_ptr<Database> db_;
    std::unique_ptr<RecorderReads> reads_;
    std::unique_ptr<ListWriter> writer_;
    std::size_t rows_since_statistics_ = 0;
    std::size_t rows_before_statistics_;  // rows_since_statistics_ at which they are brought up to date
};

}  // namespace vkf
