#pragma once
// What the exporter tells the user while it works, on standard error.
#include <cstddef>
#include <cstdio>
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

class Progress {
  public:
    enum class Style {
        quiet,     // errors only
        lines,     // one line per member, for a log
        in_place,  // one line on a terminal, rewritten for each member
    };

    Progress(std::FILE* out, Style style) : out_(out), style_(style) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    Progress(Progress&&) = delete;
    Progress& operator=(Progress&&) = delete;
    ~Progress() = default;

    // "[12/300] 100000001: 345 friends", `friends` being the lines the list got.
    void saved(std::size_t number, std::size_t members, const std::string& id, std::size_t friends);

    // "<id>: <message>" on a line of its own, in every style; the message as message_line gives it.
    void failed(const std::string& id, std::string_view message);

    // "300 members: 298 saved, 2 failed", then ", 5 skipped" when some were, and when stopped early
    // how many were not tried.
    void finished(const ExportTally& tally);

  private:
    void line(const std::string& text);

    std::FILE* out_;
    Style style_;
    bool line_open_ = false;  // an in-place line is on screen, its cursor at its end
};

}  // namespace vkf
