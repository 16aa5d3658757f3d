#pragma once
// vkfriends-history's graph and common: the network in the recorded lists.
#include "cli/history/history_options.h"

#include <functional>
#include <string_view>

namespace vkf {

class HistoryReader;

// Writes the graph of the options' members to -o's file (put in place whole at the end, through
// the safe writer) or to `out`.
void write_history_graph(HistoryReader& history, const HistoryOptions& options,
                         const std::function<void(std::string_view)>& out);

// Writes one line per person on the lists of at least --min of the members. Throws the user's
// sentence when fewer members than that are given or recorded.
void write_common_friends(HistoryReader& history, const HistoryOptions& options,
                          const std::function<void(std::string_view)>& out);

}  // namespace vkf
