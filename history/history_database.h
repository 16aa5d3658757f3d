#pragma once
// One interface over the history's two engines, SQLite and PostgreSQL: a connection, its
// statements, a write transaction. What the engines say differently (the layout's types, the
// members given as a list, a few functions) is in HistorySql, one instance per engine, side by
// side in sqlite_engine.cpp and postgres_engine.cpp; every other statement is shared.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vkf {

// A failure of the database; what() is the sentence the user reads.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A transaction the server broke off for another's sake (a deadlock, a serialization failure):
// nothing of it was written, and the same transaction may well go through when tried again.
class TransactionConflict : public DatabaseError {
  public:
    using DatabaseError::DatabaseError;
};

// The newest layout this program knows of the one both engines share; PostgreSQL's goes a step
// further on its own (postgres_history_version).
inline constexpr std::int64_t history_version = 2;
inline constexpr std::int64_t postgres_history_version = 3;

// The statements that differ between the engines. ?2 in the members' parts is the ids given as a
// JSON array, or NULL for every member.
struct HistorySql {
    // migrations[n] takes a database of layout n to layout n + 1; layout 0 is one with nothing in it.
    // The engine's newest layout is their number.
    std::span<const std::string_view> migrations;
    // For reading a database of layout 1: an empty friend_state of the connection's own.
    std::string_view friend_state_for_reading;
    // "?2 holds no ids": every member.
    std::string_view no_members;
    // Follows a member column: the column is one of the ids in ?2.
    std::string_view in_members;
    // The many-row writes (row_writer.h). Their parameters are one row's values, or, where this is
    // true, each column's values of all the rows as one array; a value the same in every row, marked
    // "once" below, is then given once.
    bool rows_as_arrays;
    // id, first_name, last_name of the people whose ids the array ?1 holds, in people_brackets.
    std::string_view people_among;
    // The brackets of that array: a JSON array's (json_each), or the engine's own array's.
    std::string_view people_brackets;
    // A person's name written when it changed (?1 id, ?2 first name, ?3 last name).
    std::string_view name_changed;
    // A person new to the history (the same parameters); one another run wrote since it was looked
    // for fails the transaction as a conflict, and the list is tried again.
    std::string_view person_new;
    // A friendship first seen (?1 member once, ?2 seen once, ?3 friend, ?4 from_start once).
    std::string_view friendship_seen;
    // A friendship first seen gone (?1 member once, ?2 seen, ?3 friend, ?4 gone once).
    std::string_view friendship_gone;
    // A friend's state (?1 member once, ?2 friend, ?3 since once, ?4 state, ?5 was_listed).
    std::string_view state_changed;
    // Brings the planner's figures up to date after a run wrote many rows (empty: nothing to do).
    std::string_view refresh_statistics;
    // Each member's latest snapshot: member_id, items, last_read, in ascending member order.
    std::string_view latest_snapshots;
    // Begins a transaction in which every read sees the history as it stood at its first.
    std::string_view begin_read;
};

// One prepared statement of an engine. Parameters are numbered from 1, columns from 0.
class StatementEngine {
  public:
    StatementEngine() = default;
    virtual ~StatementEngine() = default;
    StatementEngine(const StatementEngine&) = delete;
    StatementEngine& operator=(const StatementEngine&) = delete;
    StatementEngine(StatementEngine&&) = delete;
    StatementEngine& operator=(StatementEngine&&) = delete;

    virtual void bind(int index, std::int64_t value) = 0;
    virtual void bind(int index, std::string_view text) = 0;
    virtual void bind_null(int index) = 0;
    virtual bool step() = 0;
    // Runs a statement whose rows are not read. An engine may send it within a write transaction
    // without waiting for it; its failure is thrown by a later call then, at the latest by commit.
    virtual void run() {
        while (step()) {
        }
    }
    // Sends the statement ahead of its first step, where the engine can, to go to the server in
    // one trip with the statements sent before it and the one whose rows are read next.
    virtual void send() {}
    virtual void reset() = 0;
    [[nodiscard]] virtual std::int64_t integer(int column) const = 0;
    [[nodiscard]] virtual bool is_null(int column) const = 0;
    [[nodiscard]] virtual std::string_view text(int column) const = 0;
};

// A statement of either engine, the way the history's code holds one.
class Statement {
  public:
    explicit Statement(std::unique_ptr<StatementEngine> engine) : engine_(std::move(engine)) {}

    Statement& bind(int index, std::int64_t value) {
        engine_->bind(index, value);
        return *this;
    }
    Statement& bind(int index, std::string_view text) {
        engine_->bind(index, text);
        return *this;
    }
    Statement& bind_null(int index) {
        engine_->bind_null(index);
        return *this;
    }

    // Sends the statement with its parameters bound, where the engine can, to be stepped later:
    // statements sent one after another go to a server in one trip (see StatementEngine::send).
    void send() { engine_->send(); }
    // Runs the statement to its next row: true while there is one, false when it is done.
    bool step() { return engine_->step(); }
    // Runs a statement whose rows are not read; reset after, whether it ran or failed. Within a
    // write transaction its failure may be thrown by a later statement, or by commit.
    void run();
    // Ready to run again with new parameters.
    void reset() { engine_->reset(); }

    [[nodiscard]] std::int64_t integer(int column) const { return engine_->integer(column); }
    [[nodiscard]] bool is_null(int column) const { return engine_->is_null(column); }
    [[nodiscard]] std::string_view text(int column) const { return engine_->text(column); }

  private:
    std::unique_ptr<StatementEngine> engine_;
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

inline void Statement::run() {
    const ResetOnExit reset_after(*this);
    engine_->run();
}

class Database {
  public:
    Database() = default;
    virtual ~Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database(Database&&) = delete;
    Database& operator=(Database&&) = delete;

    // Runs one or more statements that return no rows.
    virtual void exec(const std::string& sql) = 0;
    [[nodiscard]] virtual Statement prepare(std::string_view sql) const = 0;
    // The rows the last statement run changed (run's, once it ran).
    [[nodiscard]] virtual std::int64_t changes() const = 0;
    [[nodiscard]] virtual const HistorySql& sql() const = 0;

    // Begins a write transaction in which a second writer waits for its turn at the start rather
    // than failing half way; a connection lost since the last one is made again first.
    virtual void begin_write() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Within a write transaction: keeps other runs from writing `member` until it ends.
    virtual void lock_member(std::int64_t member) = 0;
    // Within a write transaction: keeps other runs from migrating at the same time.
    virtual void lock_layout() = 0;

    // The layout the database holds (0: none yet), and a new one written.
    virtual std::int64_t layout() = 0;
    virtual void set_layout(std::int64_t version) = 0;

    // How the history is named in messages: a path, or an address without its password.
    [[nodiscard]] virtual const std::string& name() const = 0;
};

// One write transaction; rolls back unless committed.
class WriteTransaction {
  public:
    explicit WriteTransaction(Database& db) : db_(db) { db_.begin_write(); }
    ~WriteTransaction() {
        if (open_) {
            db_.rollback();
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    WriteTransaction(WriteTransaction&&) = delete;
    WriteTransaction& operator=(WriteTransaction&&) = delete;

    void commit() {
        db_.commit();
        open_ = false;
    }

  private:
    Database& db_;
    bool open_ = true;
};

}  // namespace vkf
