#pragma once
// What the exporter tells the user while it works, on standard error.
#include "collect/export_progress.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vkf {

// Back to the start of the line and clear it: the line rewritten in place goes before another.
inline constexpr const char* clear_line = "\r\033[K";

class Progress : public ExportProgress {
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
    ~Progress() override = default;

    // "[12/300] 100000001: 345 friends", `friends` being the lines the list got.
    void saved(std::size_t number, std::size_t members, const std::string& id, std::size_t friends) override;

    // "<id>: <message>" on a line of its own, in every style; the message as single_line_sentence gives it.
    void failed(const std::string& id, std::string_view message) override;

    // The message alone on a line of its own, in every style, before the summary.
    void lost(std::string_view message) override;

    // "300 members: 298 saved, 2 failed", then ", 5 skipped" when some were, and when stopped early
    // how many were not tried.
    void finished(const ExportTally& tally) override;

  private:
    void line(const std::string& text);

    std::FILE* out_;
    Style style_;
    bool line_open_ = false;  // an in-place line is on screen, its cursor at its end
};

}  // namespace vkf
