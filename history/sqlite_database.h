#pragma once
// A thin layer over SQLite's C API: one open connection and its prepared statements, each owned,
// every failure thrown as an exception whose text names the file and what went wrong.
#include "base/owner.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vkf {

using SqlitePtr = Owner<sqlite3, &sqlite3_close>;
using SqliteStatementPtr = Owner<sqlite3_stmt, &sqlite3_finalize>;

// A failure of the database; what() is the sentence the user reads.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Database;

// One prepared statement. Parameters are numbered from 1, columns from 0, as SQLite has them.
class Statement {
  public:
    Statement(const Database& db, std::string_view sql);

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind_null(int index);

    // Runs the statement to its next row: true while there is one, false when it is done.
    bool step();
    // Runs a statement that returns no rows; reset after, whether it ran or failed.
    void run();
    // Ready to run again with new parameters.
    void reset();

    [[nodiscard]] std::int64_t integer(int column) const;
    [[nodiscard]] bool is_null(int column) const;
    [[nodiscard]] std::string_view text(int column) const;

  private:
    const Database* db_;
    SqliteStatementPtr statement_;
};

// Resets a statement on every way out of a scope. A statement whose step failed stays halted
// until it is reset, and refuses every later bind, so one failed write would end all the rest.
class ResetOnExit {
  public:
    explicit ResetOnExit(Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;
    ResetOnExit(ResetOnExit&&) = delete;
    ResetOnExit& operator=(ResetOnExit&&) = delete;

  private:
    Statement& statement_;
};

class Database {
  public:
    // Opens `path` with SQLite's `flags` (SQLITE_OPEN_READONLY or SQLITE_OPEN_READWRITE; never
    // made here). Other programs holding the file make a statement wait up to `busy_wait`.
    // `failure` starts every message: "Cannot read the history "<path>"".
    Database(const std::string& path, int flags, std::chrono::milliseconds busy_wait, std::string failure);

    // Runs one or more statements that return no rows.
    void exec(const std::string& sql);
    [[nodiscard]] Statement prepare(std::string_view sql) const;
    // The value of a PRAGMA that returns one integer, such as user_version.
    std::int64_t pragma(std::string_view name);

    // Throws what went wrong with the last call, prefixed as the connection's messages are.
    [[noreturn]] void fail() const;

    [[nodiscard]] sqlite3* get() const { return db_.get(); }

  private:
    SqlitePtr db_;
    std::string failure_;
};

// One write transaction. Begins IMMEDIATE, so a second writer waits for its turn at the start
// rather than failing half way; rolls back unless committed.
class WriteTransaction {
  public:
    explicit WriteTransaction(Database& db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    WriteTransaction(WriteTransaction&&) = delete;
    WriteTransaction& operator=(WriteTransaction&&) = delete;

    void commit();

  private:
    Database& db_;
    bool open_ = true;
};

}  // namespace vkf
