#pragma once
// One interface over the history's two engines, SQLite and PostgreSQL: a connection, its
// statements, a write transaction. What the engines say differently (the layout's types, the
// members given as a list, a few functions) is in HistorySql, one instance per engine, side by
// side in sqlite_engine.cpp and postgres_engine.cpp, and the writes of a list's many rows in each
// engine's ListWriter; every other statement is shared.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vkf {

class ListWriter;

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
    // id, first_name, last_name of the people whose ids ?1 holds, given as people_ids makes them.
    std::string_view people_among;
    // The ids, in ascending order, as people_among's parameter.
    std::string (*people_ids)(std::span<const std::int64_t> ids);
    // Brings the planner's figures up to date after a run wrote many rows (empty: nothing to do).
    std::string_view refresh_statistics;
    // Each member's latest snapshot: member_id, items, last_read, in ascending member order.
    std::string_view latest_snapshots;
};

// How a statement is used, told when it is prepared: run once, its rows however many (an engine
// may hand them over as they arrive), or run again and again with new parameters (an engine may
// keep its plan, and within a write transaction send it without waiting for its answer).
enum class Runs { once, repeatedly };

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
    [[nodiscard]] virtual Statement prepare(std::string_view sql, Runs runs = Runs::once) const = 0;
    [[nodiscard]] virtual const HistorySql& sql() const = 0;
    // The engine's writer of a list's changes, its statements prepared on this connection.
    [[nodiscard]] virtual std::unique_ptr<ListWriter> list_writer() const = 0;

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

// Binds `values` to the statement's parameters ?1, ?2, ... in their order.
template <class... Values>
void bind_in_order(Statement& statement, const Values&... values) {
    int index = 0;
    (statement.bind(++index, values), ...);
}

// A statement whose parameters are given as one value: the value's bind() puts each of its fields
// in its place, so which value goes in which parameter is written once, beside the statement's text.
template <class Parameters>
class Prepared {
  public:
    Prepared(const Database& db, std::string_view sql) : statement_(db.prepare(sql, Runs::repeatedly)) {}

    // The statement with `parameters` bound, to run, send or step.
    Statement& with(const Parameters& parameters) {
        parameters.bind(statement_);
        return statement_;
    }
    Statement& statement() { return statement_; }

  private:
    Statement statement_;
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
