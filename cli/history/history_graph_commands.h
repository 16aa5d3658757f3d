#pragma once
// vkfriends-history's graph, common and report: the network in the recorded lists.
#include "graph/xml_output.h"

#include "cli/history/history_options.h"

#include <functional>
#include <string_view>

namespace vkf {

class HistoryReader;

// Hands `write` where the command's document goes: -o's file (put in place whole at the end, through
// the safe writer) or `out`.
void write_to_output(const HistoryOptions& options, const std::function<void(std::string_view)>& out,
                     const std::function<void(const GraphSink&)>& write);

// Writes the graph of the options' members to -o's file (put in place whole at the end, through
// the safe writer) or to `out`.
void write_history_graph(HistoryReader& history, const HistoryOptions& options,
                         const std::function<void(std::string_view)>& out);

// Writes one line per person on the lists of at least --min of the members. Throws the user's
// sentence when fewer members than that are given or recorded.
void write_common_friends(HistoryReader& history, const HistoryOptions& options,
                          const std::function<void(std::string_view)>& out);

// Writes the report's page of the options' members over their period, to -o's file or `out`.
void write_history_report(HistoryReader& history, const HistoryOptions& options,
                          const std::function<void(std::string_view)>& out);

}  // namespace vkf
