#pragma once
// The report as one HTML5 page that stands alone: its style and pictures (inline SVG) inside it, no
// script, nothing loaded when it opens (its Content-Security-Policy allows inline style alone), so
// that it opens offline, from a mail, and prints on A4. The same report gives the same bytes.
#include "graph/network_layout.h"
#include "graph/xml_output.h"

#include "history/history_report.h"

#include <cstddef>
#include <vector>

namespace vkf {

// How the report's network is drawn: one place and one group for each of its people, in order.
struct NetworkDrawing {
    std::vector<NetworkPoint> points;
    std::vector<std::size_t> groups;
};

// Writes the page to `sink` in blocks.
void write_report_page(const HistoryReport& report, const NetworkDrawing& drawing, const GraphSink& sink);

}  // namespace vkf
