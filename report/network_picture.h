#pragma once
// The network drawn as inline SVG: friendships as lines, one path per colour; each person a link to
// the profile with the name as its <title>, sized by degree, coloured by group; members as squares
// with a dark edge, drawn last, and named beside them when they are few.
#include "report/html_output.h"
#include "report/report_page.h"

#include "history/history_report.h"

#include <cstddef>
#include <vector>

namespace vkf {

// The groups that get a colour of their own (1 to this); the others are grey.
inline constexpr std::size_t coloured_groups = 10;

// Each person's friendships in the picture.
std::vector<std::size_t> degrees_of(const ReportNetwork& network);

void write_network_picture(HtmlOutput& out, const ReportNetwork& network, const NetworkDrawing& drawing,
                           const std::vector<std::size_t>& degrees);

}  // namespace vkf
