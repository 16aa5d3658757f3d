#pragma once
// The history's PostgreSQL engine: one connection through libpq, opened at run time so that a user
// of the SQLite history needs nothing more installed.
#include "history/history_database.h"

#include <memory>
#include <optional>
#include <string>

namespace vkf {

// The statements PostgreSQL says its own way (postgres_engine.cpp).
extern const HistorySql postgres_sql;

class PostgresConnection;

class PostgresDatabase final : public Database {
  public:
    // Connects to `address` (a libpq connection URI; PGPASSWORD, ~/.pgpass and PGSERVICE as libpq
    // reads them). Throws libpq's reason when libpq is missing or the server refuses.
    explicit PostgresDatabase(const std::string& address);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;
    PostgresDatabase(PostgresDatabase&&) = delete;
    PostgresDatabase& operator=(PostgresDatabase&&) = delete;

    void exec(const std::string& sql) override;
    [[nodiscard]] Statement prepare(std::string_view sql, Runs runs = Runs::once) const override;
    [[nodiscard]] const HistorySql& sql() const override { return postgres_sql; }
    [[nodiscard]] std::unique_ptr<ListWriter> list_writer() const override;
    void begin_write() override;
    void commit() override;
    void rollback() noexcept override;
    void lock_member(std::int64_t member) override;
    void lock_layout() override;
    std::int64_t layout() override;
    void set_layout(std::int64_t version) override;
    [[nodiscard]] const std::string& name() const override;

    // Runs `sql` now and again on each new connection the history makes after a lost one: a
    // setting that belongs to the session rather than to one transaction.
    void set_for_session(const std::string& sql);

  private:
    std::unique_ptr<PostgresConnection> connection_;
    std::optional<Statement> lock_member_;
};

// The PostgreSQL history at `address`, of the newest layout (made so under a lock), its statements
// planned for recording.
std::unique_ptr<Database> open_postgres_for_recording(const std::string& address);

// The PostgreSQL history at `address`, which holds a history, every transaction read-only.
std::unique_ptr<Database> open_postgres_for_reading(const std::string& address);

}  // namespace vkf
