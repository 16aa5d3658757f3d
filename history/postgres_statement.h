#pragma once
// The PostgreSQL engine's statements, one type for each way a statement runs, chosen when it is
// prepared (PostgresDatabase::prepare): streamed once, prepared and run again, or queued in the
// pipeline within write transactions.
#include "history/history_database.h"
#include "history/postgres_connection.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vkf {

// What every way shares: the parameters, and the rows of the result in hand.
class PostgresStatement : public StatementEngine {
  public:
    ~PostgresStatement() override;
    PostgresStatement(const PostgresStatement&) = delete;
    PostgresStatement& operator=(const PostgresStatement&) = delete;
    PostgresStatement(PostgresStatement&&) = delete;
    PostgresStatement& operator=(PostgresStatement&&) = delete;

    void bind(int index, std::int64_t value) override { slot(index) = std::to_string(value); }
    void bind(int index, std::string_view text) override { slot(index) = std::string(text); }
    void bind_null(int index) override { slot(index).reset(); }
    void reset() override;

    [[nodiscard]] std::int64_t integer(int column) const override;
    [[nodiscard]] bool is_null(int column) const override;
    [[nodiscard]] std::string_view text(int column) const override;

  protected:
    // `sql` numbers its parameters ?1, ?2, ...
    PostgresStatement(PostgresConnection& connection, std::string_view sql);

    [[nodiscard]] PostgresConnection& connection() const { return connection_; }
    // With $1, $2, ... as the server numbers parameters.
    [[nodiscard]] const std::string& sql() const { return sql_; }
    [[nodiscard]] const PqParameters& parameters() const { return parameters_; }
    // Where the pipeline hands the statement's result over.
    PGresult** result_slot() { return &result_; }
    // The result in hand replaced, and read from before its first row.
    void take(PGresult* result);
    // The next row of the result in hand: false past its last, or with none.
    bool next_row_of_result();

  private:
    std::optional<std::string>& slot(int index);
    void clear() noexcept;

    PostgresConnection& connection_;
    const std::string sql_;
    PqParameters parameters_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

// Run once, such as a reading command's: sent with its parameters and its rows read one at a time
// as they arrive, so that a command's memory stays that of one row however many it prints.
class StreamedStatement final : public PostgresStatement {
  public:
    StreamedStatement(PostgresConnection& connection, std::string_view sql)
        : PostgresStatement(connection, sql) {}
    ~StreamedStatement() override;
    StreamedStatement(const StreamedStatement&) = delete;
    StreamedStatement& operator=(const StreamedStatement&) = delete;
    StreamedStatement(StreamedStatement&&) = delete;
    StreamedStatement& operator=(StreamedStatement&&) = delete;

    bool step() override;
    void reset() override;

  private:
    std::uint64_t stream_ = 0;  // the connection's number for it while its rows are read
    bool done_ = false;         // its rows are all read
};

// Run again and again: prepared on the server once a connection and then run by its name, so the
// server parses and plans it once; its rows, a member's few hundred at most, read whole. Sent whole
// where the server keeps no prepared statement.
class PreparedStatement : public PostgresStatement {
  public:
    PreparedStatement(PostgresConnection& connection, std::string_view sql);

    bool step() override;
    void reset() override;

  protected:
    [[nodiscard]] const std::string& name() const { return name_; }
    // Run (or sent) since its last reset.
    [[nodiscard]] bool ran() const { return ran_; }
    void mark_ran() { ran_ = true; }

  private:
    // Named for its text, so that a server connection a pooler shares holds no other statement
    // under the name.
    const std::string name_;
    bool ran_ = false;
};

// Run again and again within write transactions, as the recorder's statements are: sent in
// libpq's pipeline without waiting (prepared in the same go the first time), its answer read with
// the others when a statement needs its own or at commit, so that a list costs two round trips to
// the server rather than one a statement. Outside a write transaction it runs as prepared.
class QueuedStatement final : public PreparedStatement {
  public:
    using PreparedStatement::PreparedStatement;

    void run() override;
    void send() override;
    bool step() override;
    void reset() override;

  private:
    bool sent_ = false;  // sent in the pipeline, its answer not read yet
};

}  // namespace vkf
