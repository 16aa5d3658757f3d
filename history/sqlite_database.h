#pragma once
// The history's SQLite engine: one open connection and its prepared statements, each owned,
// every failure thrown as an exception whose text names the file and what went wrong.
#include "base/owner.h"
#include "history/history_database.h"

#include <sqlite3.h>

#include <chrono>
#include <string>

namespace vkf {

using SqlitePtr = Owner<sqlite3, &sqlite3_close>;
using SqliteStatementPtr = Owner<sqlite3_stmt, &sqlite3_finalize>;

// The statements SQLite says its own way (sqlite_engine.cpp).
extern const HistorySql sqlite_sql;

class SqliteDatabase final : public Database {
  public:
    // Opens `path` with SQLite's `flags` (SQLITE_OPEN_READONLY or SQLITE_OPEN_READWRITE; never
    // made here). Other programs holding the file make a statement wait up to `busy_wait`.
    // `failure` starts every message: "Cannot read the history "<path>"".
    SqliteDatabase(const std::string& path, int flags, std::chrono::milliseconds busy_wait,
                   std::string failure);

    void exec(const std::string& sql) override;
    [[nodiscard]] Statement prepare(std::string_view sql, Runs runs = Runs::once) const override;
    [[nodiscard]] const HistorySql& sql() const override { return sqlite_sql; }
    [[nodiscard]] std::unique_ptr<ListWriter> list_writer() const override;
    void begin_write() override;
    void commit() override;
    void rollback() noexcept override;
    // An IMMEDIATE transaction holds the whole file already.
    void lock_member(std::int64_t /*member*/) override {}
    void lock_layout() override {}
    std::int64_t layout() override;
    void set_layout(std::int64_t version) override;
    [[nodiscard]] const std::string& name() const override { return path_; }

    // The value of a PRAGMA that returns one integer, such as user_version.
    std::int64_t pragma(std::string_view name);

    // Whether the connection may only read the file (SQLite opened it so, or the file is so).
    [[nodiscard]] bool read_only() const;
    // Foreign keys checked: off by default in every connection, and a no-op inside a transaction, so
    // this comes first.
    void check_foreign_keys();
    // The file kept in write-ahead log mode: readers never wait for a writer, and a writer commits by
    // appending to the log. The mode stays with the file, so every later connection finds it set;
    // the log stays beside the file when this connection closes.
    void use_write_ahead_log();
    // Every later statement refused a write.
    void keep_from_writing();

    // Throws what went wrong with the last call, prefixed as the connection's messages are.
    [[noreturn]] void fail() const;

    [[nodiscard]] sqlite3* get() const { return db_.get(); }

  private:
    std::string path_;
    SqlitePtr db_;
    std::string failure_;
};

}  // namespace vkf
