#pragma once
// Times in the history: whole seconds since 1970 in UTC, as stored, and as people write them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vkf {

using HistoryTime = std::chrono::sys_seconds;

// "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_time(HistoryTime time);

// A time as the reading commands take it: "YYYY-MM-DD" (the start of that day, UTC) or
// "YYYY-MM-DDTHH:MM:SSZ". Nothing for anything else, a day or a time that does not exist included
// (2026-02-30, 24:00:00, a leap second).
std::optional<HistoryTime> parse_when(std::string_view text);

}  // namespace vkf
