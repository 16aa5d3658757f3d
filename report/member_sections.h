#pragma once
// The report's sections about each member: its friends over the period, with a small line of the
// count night by night, and its changes.
#include "report/html_output.h"

#include "history/history_report.h"

namespace vkf {

// The members' table: name, id, friends at the start and at the end, gained, lost, and the line.
void write_members_section(HtmlOutput& out, const HistoryReport& report);

// Each member's changes: who joined, who left, who became deleted or banned (or is in use again).
void write_changes_section(HtmlOutput& out, const HistoryReport& report);

// The small line of a member's friends night by night: a gap where its list was not read, a dot
// for a night read alone between gaps.
void write_sparkline(HtmlOutput& out, const std::vector<std::optional<std::int64_t>>& nights);

}  // namespace vkf
