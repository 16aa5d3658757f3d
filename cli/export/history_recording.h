#pragma once
// The exporter's --history: each list saved is also recorded in the history.
#include "cli/export/options.h"
#include "collect/friend_list_export.h"

namespace vkf {

// With --history, opens the history (the file given, or the default one) now, so that a file that
// is not a history stops the run before anything is sent, and returns what records each list into
// it; without, what records nothing. Throws the user's sentence.
RecordList history_recording(const Options& options);

}  // namespace vkf
