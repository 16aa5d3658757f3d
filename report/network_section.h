#pragma once
// The report's sections about the network at the end of the period: its picture and groups, and
// the audience the members share.
#include "report/html_output.h"
#include "report/report_page.h"

#include "history/history_report.h"

namespace vkf {

// The picture (inline SVG: each person a link to the profile, the name its <title>) and the groups
// below it, each with its size and its best-connected people.
void write_network_section(HtmlOutput& out, const HistoryReport& report, const NetworkDrawing& drawing);

// The people on the most lists, with the members whose lists hold them.
void write_shared_section(HtmlOutput& out, const HistoryReport& report);

}  // namespace vkf
