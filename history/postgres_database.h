#pragma once
// The history's PostgreSQL engine: one connection through libpq, opened at run time so that a user
// of the SQLite history needs nothing more installed. Every message libpq words goes through the
// token's mask with the address's password as the secret.
#include "history/history_database.h"

#include <memory>
#include <string>

namespace vkf {

// The statements PostgreSQL says its own way (postgres_engine.cpp).
extern const HistorySql postgres_sql;

struct PostgresConnection;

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
    [[nodiscard]] Statement prepare(std::string_view sql) const override;
    [[nodiscard]] std::int64_t changes() const override;
    [[nodiscard]] const HistorySql& sql() const override { return postgres_sql; }
    void begin_write() override;
    void commit() override;
    void rollback() noexcept override;
    void lock_member(std::int64_t member) override;
    void lock_layout() override;
    std::int64_t layout() override;
    void set_layout(std::int64_t version) override;
    [[nodiscard]] const std::string& name() const override { return name_; }

    // Runs `sql` now and again on each new connection the history makes after a lost one: a
    // setting that belongs to the session rather than to one transaction.
    void set_for_session(const std::string& sql);

  private:
    std::string name_;
    std::unique_ptr<PostgresConnection> connection_;
};

}  // namespace vkf
