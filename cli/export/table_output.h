#pragma once
// The run's one table for all members (--format=csv or jsonl, several ids, -o - or -o FILE.csv):
// rows go to standard output as they come, or to a new file beside -o's that takes its name once
// the run is over.
#include "cli/export/output_kind.h"
#include "cli/export/progress.h"
#include "collect/row_order.h"
#include "export/list_format.h"
#include "export/safe_file_write.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vkf {

class TableOutput {
  public:
    // `kind` is table_file (then `path` is where it goes) or table_to_standard_output. The hidden
    // file is made and the old one locked now, before anything is sent.
    TableOutput(OutputKind kind, const std::string& path, ListFormat format,
                const std::vector<std::string>& ids);

    void add(const std::string& id, std::string rows) { rows_.add(id, std::move(rows)); }
    void drop(const std::string& id) { rows_.drop(id); }

    // What was read is worth keeping even when the run was stopped or some failed: the file takes
    // -o's name once `saved` members' rows are in it; with none, the old file stays as it was.
    // Throws the user's sentence when the table cannot be finished (nor is it then put in place).
    void finish(std::size_t saved);

  private:
    std::unique_ptr<GrowingFile> file_;
    RowOrder rows_;
};

}  // namespace vkf
