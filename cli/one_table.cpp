/*
 * Streams one table to a file or to standard output; the file is committed after the table is
 * finished, and only when a list was saved.
 */
#include "cli/one_table.h"

#include "cli/list_destination.h"

namespace vkf {

// The callback reaches file_ through this, so the object must stay in place while table_ can
// write.
OneTable::OneTable(OutputKind kind, const std::string& path, ListFormat format,
                   const std::vector<std::string>& ids)
    : file_(kind == OutputKind::table_file ? std::make_unique<GrowingFile>(path) : nullptr),
      table_(ids, table_header(format), [this](std::string_view text) {
          if (file_) {
              file_->append(text);
          } else {
              write_standard_output(text);
          }
      }) {}

void OneTable::finish(const ExportTally& tally) {
    table_.finish();
    if (file_ && tally.saved > 0) {
        file_->commit();
    }
}

}  // namespace vkf
