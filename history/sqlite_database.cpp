#include "history/sqlite_database.h"

#include <climits>
#include <utility>

namespace vkf {

Statement::Statement(const Database& db, std::string_view sql) : db_(&db) {
    sqlite3_stmt* raw = nullptr;
    const int status = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    statement_.reset(raw);
    if (status != SQLITE_OK) {
        db.fail();
    }
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK) {
        db_->fail();
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite takes its own copy, so the view may end before the statement runs.
    if (sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        db_->fail();
    }
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) {
        db_->fail();
    }
    return *this;
}

bool Statement::step() {
    const int status = sqlite3_step(statement_.get());
    if (status == SQLITE_ROW) {
        return true;
    }
    if (status == SQLITE_DONE) {
        return false;
    }
    db_->fail();
}

void Statement::run() {
    const ResetOnExit reset_after(*this);
    while (step()) {
    }
}

void Statement::reset() {
    // A failure of the last step is reported again by reset; it was thrown already.
    (void)sqlite3_reset(statement_.get());
    (void)sqlite3_clear_bindings(statement_.get());
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::string_view Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (bytes == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

Database::Database(const std::string& path, int flags, std::chrono::milliseconds busy_wait,
                   std::string failure)
    : failure_(std::move(failure)) {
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

void Database::exec(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail();
    }
}

Statement Database::prepare(std::string_view sql) const {
    return {*this, sql};
}

std::int64_t Database::pragma(std::string_view name) {
    Statement statement = prepare("PRAGMA " + std::string(name));
    if (!statement.step()) {
        throw DatabaseError(failure_ + ": PRAGMA " + std::string(name) + " returned nothing.");
    }
    return statement.integer(0);
}

void Database::fail() const {
    throw DatabaseError(failure_ + ": " + sqlite3_errmsg(db_.get()) + ".");
}

WriteTransaction::WriteTransaction(Database& db) : db_(db) {
    db_.exec("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
    if (open_) {
        // Nothing to report on the way out: a transaction left open is rolled back by SQLite anyway.
        (void)sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void WriteTransaction::commit() {
    db_.exec("COMMIT");
    open_ = false;
}

}  // namespace vkf
