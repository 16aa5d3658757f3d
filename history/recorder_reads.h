#pragma once
// The recorder's reads: what the history holds of a member and of the people on its new list,
// asked for together, one trip to a server; what only some lists need, in a second trip for them.
#include "history/history_database.h"
#include "history/list_changes.h"
#include "history/recorder_sql.h"

namespace vkf {

class RecorderReads {
  public:
    // The statements prepared once, on `db`, for every list of a run.
    explicit RecorderReads(const Database& db);

    // Within the list's write transaction. Of a list left out, the latest snapshot alone.
    MemberOnRecord read(const NewList& list);

  private:
    void read_what_some_lists_need(const NewList& list, MemberOnRecord& recorded);

    const HistorySql& sql_;
    Prepared<recorder_sql::Member> latest_;
    Prepared<recorder_sql::MemberAt> listed_;
    Statement people_;
    Prepared<recorder_sql::MemberAt> states_before_;
    Prepared<recorder_sql::MemberAt> gone_at_;
    Prepared<recorder_sql::Member> snapshot_count_;
};

}  // namespace vkf
