/*
 * Steers each row's values to a statement's parameters, either binding them at once or appending
 * them to one array text a column. A caller fixes the shared values with same(), then for each row
 * calls add() from left to right and end_row(), and calls flush() after the last row. column_ is
 * the place within the current row and goes back to 0 at its end.
 */
#include "history/row_writer.h"

namespace vkf {

RowWriter::RowWriter(Statement& statement, const HistorySql& sql, int columns)
    : statement_(statement),
      arrays_(sql.rows_as_arrays),
      columns_(static_cast<std::size_t>(columns)),
      same_(static_cast<std::size_t>(columns)) {}

RowWriter& RowWriter::same(int column, std::int64_t value) {
    if (column < 1 || column > static_cast<int>(same_.size())) {
        throw DatabaseError("A value of the history's rows is given for a column its statement lacks.");
    }
    same_[static_cast<std::size_t>(column) - 1] = value;
    return *this;
}

// Moves to the next parameter not fixed by same(): with columns 1 and 2 of 4 fixed, a row's first
// add() lands on ?3, its second on ?4, and a third throws.
void RowWriter::next_column() {
    do {
        if (column_ >= static_cast<int>(columns_.size())) {
            throw DatabaseError("A row of the history has more values than its statement takes.");
        }
        ++column_;
    } while (same_[static_cast<std::size_t>(column_) - 1]);
}

void RowWriter::bind_same() {
    for (std::size_t i = 0; i < same_.size(); ++i) {
        if (same_[i]) {
            statement_.bind(static_cast<int>(i) + 1, *same_[i]);
        }
    }
}

std::string& RowWriter::next_element() {
    std::string& elements = columns_.at(static_cast<std::size_t>(column_) - 1);
    // An empty text means no element yet: even an empty name leaves its two quotes here.
    if (!elements.empty()) {
        elements += ',';
    }
    return elements;
}

RowWriter& RowWriter::add(std::int64_t value) {
    next_column();
    if (!arrays_) {
        statement_.bind(column_, value);
        return *this;
    }
    std::string& elements = next_element();
    elements += std::to_string(value);
    return *this;
}

RowWriter& RowWriter::add(std::string_view text) {
    next_column();
    if (!arrays_) {
        statement_.bind(column_, text);
        return *this;
    }
    // An array's element in double quotes, its quotes and backslashes escaped: a name is taken as
    // it is, blanks, commas, braces and the word NULL included.
    std::string& elements = next_element();
    elements += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            elements += '\\';
        }
        elements += c;
    }
    elements += '"';
    return *this;
}

void RowWriter::end_row() {
    column_ = 0;
    if (!arrays_) {
        // Bound anew for each row, since resetting a SQLite statement clears its bindings.
        bind_same();
        statement_.run();
        return;
    }
    pending_ = true;
}

void RowWriter::flush() {
    if (!pending_) {
        return;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!same_[i]) {
            // Rows with 5 and 7 in this column go out as {5,7}.
            statement_.bind(static_cast<int>(i) + 1, "{" + columns_[i] + "}");
            columns_[i].clear();
        }
    }
    bind_same();
    pending_ = false;
    statement_.run();
}

}  // namespace vkf
