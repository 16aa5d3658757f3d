#pragma once
// The rows of one table for all members (a member_id column first) put in the members' order:
// the order given, whatever order their lists are read in (a long list's later pages come after
// the lists of members asked for with its first one). Where the rows go is the writer's business.
#include "collect/spilled_rows.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vkf {

// How much RowOrder holds in memory before rows wait on disk, and where.
struct RowOrderLimits {
    // Past this many bytes of rows held, further rows wait in a temporary file: a long list still
    // paging must not make the members after it cost memory in proportion to their number.
    std::size_t most_held = std::size_t{16} << 20;
    std::string spill_folder;  // $TMPDIR, else /tmp, when empty
};

class RowOrder {
  public:
    // Takes the table's bytes in order; throws the user's sentence when they cannot be written.
    using Write = std::function<void(std::string_view text)>;

    // Writes `header` at once. `ids` are the run's members, each once, in the order given.
    RowOrder(const std::vector<std::string>& ids, std::string_view header, Write writer,
             RowOrderLimits limits = {});

    // A member's rows: written now when every member before it is done, else held until they are
    // (in memory, or in the temporary file once limits.most_held is reached). Throws what the write
    // threw; after a failed write every later add throws it again, as the table may end in half a
    // row. Rows that cannot be set aside fail their member alone: it is left out of the table.
    void add(const std::string& id, std::string rows);
    // A member that adds no rows (its list failed, or was skipped); rows held after it may follow.
    // A failure to write them is kept for finish.
    void drop(const std::string& id) noexcept;
    // Writes the rows still held, those after members never asked for (a stopped run). Throws
    // when a write failed, now or before: the table is not whole.
    void finish();

    // Whether a write failed: the table is not whole.
    [[nodiscard]] bool broken() const { return failure_.has_value(); }

  private:
    void done(const std::string& id, std::optional<std::string> rows);
    void hold(std::size_t place, std::string rows);
    void write_ready();
    void write_held(std::size_t place);
    void write(std::string_view text);

    Write write_;
    RowOrderLimits limits_;
    SpilledRows spilled_rows_;
    std::size_t held_bytes_ = 0;                              // in held_
    std::vector<std::optional<SpilledRows::Piece>> spilled_;  // rows waiting in the file
    std::unordered_map<std::string, std::size_t> place_;      // each id's place in the order given
    std::vector<bool> done_;
    std::vector<std::optional<std::string>> held_;  // rows read before a member ahead was done
    std::size_t next_ = 0;                          // the first member whose rows are not written
    std::optional<std::string> failure_;
};

}  // namespace vkf
