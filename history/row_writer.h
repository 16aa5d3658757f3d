#pragma once
// Many rows written with one of HistorySql's many-row statements. Where the engine takes one value a
// parameter (SQLite, in the process), each row runs the statement as it is added; where it takes
// each column's values of all the rows as one array (PostgreSQL, a round trip a statement), the
// rows are gathered and the statement runs once, at flush. A value the same for every row (the
// member, the second the list was read) is given once, and goes to the engine once where it takes
// arrays: the server need not read it again for each row.
#include "history/history_database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

class RowWriter {
  public:
    // `statement` is prepared from one of `sql`'s many-row statements with `columns` parameters. What
    // is not flushed is dropped with the writer.
    RowWriter(Statement& statement, const HistorySql& sql, int columns);
    ~RowWriter() = default;
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;
    RowWriter(RowWriter&&) = delete;
    RowWriter& operator=(RowWriter&&) = delete;

    // The value of column `column` (from 1) in every row, before the first row is added.
    RowWriter& same(int column, std::int64_t value);
    // The row's next value, from its first column on, past the columns given with same().
    RowWriter& add(std::int64_t value);
    RowWriter& add(std::string_view text);
    // The row is whole.
    void end_row();
    // Writes every row added since the last flush.
    void flush();

  private:
    void next_column();
    void bind_same();
    // The array text of this column, ready for its next element.
    std::string& next_element();

    Statement& statement_;
    bool arrays_;
    int column_ = 0;
    // The arrays' elements so far, one text a column, each without its braces.
    std::vector<std::string> columns_;
    // The values given with same(), by column.
    std::vector<std::optional<std::int64_t>> same_;
    bool pending_ = false;
};

}  // namespace vkf
