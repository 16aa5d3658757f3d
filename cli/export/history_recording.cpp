#include "cli/export/history_recording.h"

#include "history/history_file.h"
#include "history/history_recorder.h"

#include <memory>

namespace vkf {

RecordList history_recording(const Options& options) {
    if (!options.history) {
        return {};  // nothing to record, and so no list kept for it
    }
    auto recorder = std::make_shared<HistoryRecorder>(options.history_file.value_or(default_history_path()));
    return [recorder](const std::string& id, std::chrono::sys_seconds read_at, std::int64_t count,
                      const TUsers& users) { recorder->record(id, read_at, count, users); };
}

}  // namespace vkf
