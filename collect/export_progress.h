#pragma once
// What a run tells while it works, and how it ended. The run only reports: the program words it
// for the user, a test keeps it.
#include <cstddef>
#include <string>
#include <string_view>

namespace vkf {

// How a run ended.
struct ExportTally {
    std::size_t members = 0;  // ids to export, each counted once
    std::size_t saved = 0;
    std::size_t failed = 0;
    int stop_signal = 0;      // the signal that stopped the run early, 0 when it ran to the end
    std::size_t skipped = 0;  // already saved before the run, not asked for
    std::size_t hidden = 0;   // --depth=2: friends whose lists could not be read (private, deleted)
};

class ExportProgress {
  public:
    ExportProgress() = default;
    ExportProgress(const ExportProgress&) = delete;
    ExportProgress& operator=(const ExportProgress&) = delete;
    ExportProgress(ExportProgress&&) = delete;
    ExportProgress& operator=(ExportProgress&&) = delete;
    virtual ~ExportProgress() = default;

    // The `number`th member of `members` is done: its list saved, `friends` lines long.
    virtual void saved(std::size_t number, std::size_t members, const std::string& id,
                       std::size_t friends) = 0;

    // A member whose list is not saved, and why (the failure's own message).
    virtual void failed(const std::string& id, std::string_view message) = 0;

    // The lists counted as saved were not put in place after all (one table for all members that
    // could not be finished), and why; they are counted as failed now.
    virtual void lost(std::string_view message) = 0;

    // The run is over.
    virtual void finished(const ExportTally& tally) = 0;
};

}  // namespace vkf
