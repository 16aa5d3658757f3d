#include "history/sqlite_database.h"

#include "history/history_schema.h"
#include "history/sqlite_list_writer.h"

#include <climits>
#include <utility>

namespace vkf {

namespace {

class SqliteStatement final : public StatementEngine {
  public:
    SqliteStatement(const SqliteDatabase& db, std::string_view sql) : db_(&db) {
        sqlite3_stmt* raw = nullptr;
        const int status =
            sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        statement_.reset(raw);
        if (status != SQLITE_OK) {
            db.fail();
        }
    }

    void bind(int index, std::int64_t value) override {
        if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) {
            db_->fail();
        }
    }

    void bind(int index, std::string_view text) override {
        // SQLITE_TRANSIENT: SQLite takes its own copy, so the view may end before the statement runs.
        if (sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8) != SQLITE_OK) {
            db_->fail();
        }
    }

    void bind_null(int index) override {
        if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) {
            db_->fail();
        }
    }

    bool step() override {
        const int status = sqlite3_step(statement_.get());
        if (status == SQLITE_ROW) {
            return true;
        }
        if (status == SQLITE_DONE) {
            return false;
        }
        db_->fail();
    }

    void reset() override {
        // A failure of the last step is reported again by reset; it was thrown already.
        (void)sqlite3_reset(statement_.get());
        (void)sqlite3_clear_bindings(statement_.get());
    }

    [[nodiscard]] std::int64_t integer(int column) const override {
        return sqlite3_column_int64(statement_.get(), column);
    }

    [[nodiscard]] bool is_null(int column) const override {
        return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
    }

    [[nodiscard]] std::string_view text(int column) const override {
        const auto* bytes = sqlite3_column_text(statement_.get(), column);
        const int size = sqlite3_column_bytes(statement_.get(), column);
        if (bytes == nullptr) {
            return {};
        }
        return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
    }

  private:
    const SqliteDatabase* db_;
    SqliteStatementPtr statement_;
};

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, int flags, std::chrono::milliseconds busy_wait,
                               std::string failure)
    : path_(path), failure_(std::move(failure)) {
    sqlite3* raw = nullptr;
    // Extended codes tell a full disk from other I/O errors; no URI names, so a path is only a path.
    const int status = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    db_.reset(raw);
    if (db_ == nullptr) {
        throw DatabaseError(failure_ + ": " + sqlite3_errstr(status) + ".");
    }
    if (status != SQLITE_OK) {
        fail();
    }
    const auto wait = std::min<std::chrono::milliseconds::rep>(busy_wait.count(), INT_MAX);
    (void)sqlite3_busy_timeout(db_.get(), static_cast<int>(wait));
}

void SqliteDatabase::exec(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail();
    }
}

// SQLite keeps every statement prepared in the process, however it is run.
Statement SqliteDatabase::prepare(std::string_view sql, Runs /*runs*/) const {
    return Statement(std::make_unique<SqliteStatement>(*this, sql));
}

std::unique_ptr<ListWriter> SqliteDatabase::list_writer() const {
    return std::make_unique<SqliteListWriter>(*this);
}

void SqliteDatabase::begin_write() {
    exec("BEGIN IMMEDIATE");
}

void SqliteDatabase::commit() {
    exec("COMMIT");
}

void SqliteDatabase::rollback() noexcept {
    // Nothing to report on the way out: a transaction left open is rolled back by SQLite anyway.
    (void)sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t SqliteDatabase::layout() {
    return pragma("user_version");
}

void SqliteDatabase::set_layout(std::int64_t version) {
    if (pragma("user_version") == 0) {
        exec("PRAGMA application_id = " + std::to_string(history_application_id));
    }
    exec("PRAGMA user_version = " + std::to_string(version));
}

std::int64_t SqliteDatabase::pragma(std::string_view name) {
    Statement statement = prepare("PRAGMA " + std::string(name));
    if (!statement.step()) {
        throw DatabaseError(failure_ + ": PRAGMA " + std::string(name) + " returned nothing.");
    }
    return statement.integer(0);
}

bool SqliteDatabase::read_only() const {
    return sqlite3_db_readonly(db_.get(), "main") != 0;
}

void SqliteDatabase::check_foreign_keys() {
    exec("PRAGMA foreign_keys = ON");
}

void SqliteDatabase::use_write_ahead_log() {
    Statement mode = prepare("PRAGMA journal_mode = WAL");
    if (!mode.step() || mode.text(0) != "wal") {
        throw DatabaseError(failure_ + ": its write-ahead log could not be turned on.");
    }
    // SQLite reads a file in this mode only with the log and its index beside it, and makes them
    // only where it may write: the last connection out leaves them there, the log emptied, for a
    // user who may only read the history (its owner shares the three files).
    int keep = 1;
    if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep) != SQLITE_OK) {
        fail();
    }
    // Any limit at all empties the log kept when the last connection closes.
    exec("PRAGMA journal_size_limit = 67108864");
}

void SqliteDatabase::keep_from_writing() {
    exec("PRAGMA query_only = ON");
}

void SqliteDatabase::fail() const {
    throw DatabaseError(failure_ + ": " + sqlite3_errmsg(db_.get()) + ".");
}

}  // namespace vkf
