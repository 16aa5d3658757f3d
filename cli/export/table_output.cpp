#include "cli/export/table_output.h"

#include "cli/export/list_destination.h"
#include "export/abandoned_files.h"

namespace vkf {

namespace {

// The table's file, once what an earlier run killed outright left beside it is cleared away.
std::unique_ptr<GrowingFile> table_file(const std::string& path) {
    remove_abandoned_saves_of(path);
    return std::make_unique<GrowingFile>(path);
}

}  // namespace

TableOutput::TableOutput(OutputKind kind, const std::string& path, ListFormat format,
                         const std::vector<std::string>& ids)
    : file_(kind == OutputKind::table_file ? table_file(path) : nullptr),
      rows_(ids, table_header(format), [this](std::string_view text) {
          if (file_) {
              file_->append(text);
          } else {
              write_standard_output(text);
          }
      }) {}

void TableOutput::finish(std::size_t saved) {
    rows_.finish();
    if (file_ && saved > 0) {
        file_->commit();
    }
}

}  // namespace vkf
