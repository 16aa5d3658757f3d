#pragma once
// vkfriends-history's three commands, each writing its lines to `out`.
#include "cli/history/history_options.h"

#include <cstdio>

namespace vkf {

// Opens the history the options name (read-only) and runs their command. Throws the user's
// sentence: no history, not a history, a member never recorded, output that cannot be written.
void run_history_command(const HistoryOptions& options, std::FILE* out);

}  // namespace vkf
