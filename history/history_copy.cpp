/*
 * Copies a whole history into an empty one, between any two databases the history functions open.
 * The rows, the check of their counts and the commit share one write transaction on the target, so
 * a failure on the way leaves the copy uncommitted. If the target was a file that did not exist
 * before, its remains are then deleted and the error goes on to the caller.
 */
#include "history/history_copy.h"

#include "history/history_database.h"
#include "history/history_file.h"

#include <array>
#include <filesystem>
#include <string_view>

namespace vkf {

namespace {

// The texts are pasted into the SQL as they stand, so they must stay constants. The width must
// equal the number of names in columns, since it sets both the placeholders and the values read
// from each row.
struct Table {
    std::string_view name;
    std::string_view columns;
    int width;
    std::string_view order;
};

// In the order the foreign keys want: the people and lists before what refers to them.
constexpr std::array<Table, 4> tables{{
    {"person", "id, first_name, last_name", 3, "id"},
    {"snapshot", "member_id, first_read, last_read, reported_count, items", 5, "member_id, first_read"},
    {"friendship", "member_id, seen, friend_id, gone, from_start", 5, "member_id, seen, friend_id"},
    {"friend_state", "member_id, friend_id, since, state, was_listed", 5, "member_id, friend_id, since"},
}};

std::int64_t count_of(const Database& db, std::string_view sql) {
    Statement statement = db.prepare(sql);
    return statement.step() ? statement.integer(0) : 0;
}

std::int64_t rows_of(const Database& db, const Table& table) {
    return count_of(db, "SELECT count(*) FROM " + std::string(table.name));
}

// Every row of `table`, each value handed over as its text; both engines take an integer's text
// into an integer column.
std::int64_t copy_table(const Database& from, Database& to, const Table& table) {
    Statement rows = from.prepare("SELECT " + std::string(table.columns) + " FROM " +
                                  std::string(table.name) + " ORDER BY " + std::string(table.order));
    std::string values;
    // Numbered placeholders: a width of 3 gives "?1, ?2, ?3".
    for (int i = 1; i <= table.width; ++i) {
        values += (i > 1 ? ", ?" : "?") + std::to_string(i);
    }
    Statement insert = to.prepare("INSERT INTO " + std::string(table.name) + " (" +
                                      std::string(table.columns) + ") VALUES (" + values + ")",
                                  Runs::repeatedly);
    std::int64_t copied = 0;
    while (rows.step()) {
        // Result columns count from 0 and parameters from 1, hence the column + 1 below.
        for (int column = 0; column < table.width; ++column) {
            if (rows.is_null(column)) {
                insert.bind_null(column + 1);
            } else {
                insert.bind(column + 1, rows.text(column));
            }
        }
        insert.run();
        ++copied;
    }
    return copied;
}

CopiedHistory copy_into(const Database& source, const std::string& to) {
    const std::unique_ptr<Database> target = open_history_for_recording(to);
    WriteTransaction transaction(*target);
    target->lock_layout();
    if (count_of(*target, "SELECT count(*) FROM snapshot") != 0) {
        throw DatabaseError("The history \"" + target->name() +
                            "\" already holds lists; copy writes into an empty history only.");
    }
    std::array<std::int64_t, tables.size()> copied{};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        copied.at(i) = copy_table(source, *target, tables.at(i));
    }
    // Three counts must agree for each table: rows now in the source, rows copied, rows now in the
    // target. This also notices rows the target held beforehand outside snapshot: 3 people there
    // and 10 more copied make 13 against 10, and the copy is refused.
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::int64_t read = rows_of(source, tables.at(i));
        const std::int64_t written = rows_of(*target, tables.at(i));
        if (read != copied.at(i) || written != copied.at(i)) {
            throw DatabaseError("The copy into \"" + target->name() +
                                "\" was not made: " + std::string(tables.at(i).name) + " has " +
                                std::to_string(read) + " rows in \"" + source.name() + "\" and " +
                                std::to_string(written) + " in the copy.");
        }
    }
    // The indexes follow the order of tables: 0 person, 1 snapshot, 2 friendship, 3 friend_state.
    // Reordering that array means changing them here too.
    CopiedHistory result{count_of(*target, "SELECT count(DISTINCT member_id) FROM snapshot"), copied[1],
                         copied[2], copied[0], copied[3]};
    transaction.commit();
    return result;
}

// A history file the copy made, with the log beside it, removed when the copy failed: an empty
// history there would only mislead. A folder it made stays, as `mkdir -p` leaves it.
void remove_new_history(const std::string& path) {
    // The empty suffix stands for the history file itself. Errors are ignored so that they cannot
    // replace the one that made the copy fail.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        std::filesystem::remove(path + suffix, ignored);
    }
}

}  // namespace

CopiedHistory copy_history(const std::string& from, const std::string& to) {
    const std::unique_ptr<Database> source = open_history_for_reading(from);
    std::error_code error;
    // Must be settled before copy_into opens the target, which may create the file. When the
    // existence check itself fails, the file counts as not new, so nothing is deleted in doubt.
    const bool new_file = !is_database_address(to) && !std::filesystem::exists(to, error) && !error;
    try {
        return copy_into(*source, to);
    } catch (...) {
        // By now unwinding has destroyed copy_into's transaction and its target database, so the
        // files are removed only after their owner is gone.
        if (new_file) {
            remove_new_history(to);
        }
        throw;
    }
}

}  // namespace vkf
