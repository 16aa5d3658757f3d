#pragma once
// One connection to a PostgreSQL server through libpq, and what lasts across its statements: the
// write transaction and its pipeline, the statements prepared on the server, the statement whose
// rows are being read. Every message libpq words goes through the token's mask with the address's
// password as the secret.
#include "history/postgres_library.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vkf {

// A statement's parameters as libpq takes them: each one's text, or none for NULL.
using PqParameters = std::vector<std::optional<std::string>>;

class PostgresConnection {
  public:
    // Connects to `address` (a libpq connection URI; PGPASSWORD, ~/.pgpass and PGSERVICE as libpq
    // reads them). Throws libpq's reason when libpq is missing or the server refuses.
    explicit PostgresConnection(const std::string& address);

    [[nodiscard]] const PqApi& pq() const { return pq_; }
    // How messages name the history: the address without its password.
    [[nodiscard]] const std::string& name() const { return name_; }

    // Begins a write transaction, on a new connection when the last one was lost. Its BEGIN goes
    // with the statement that follows: a round trip less for each list.
    void begin_write();
    void commit();
    void rollback() noexcept;
    // One or more statements without parameters whose rows are not read, such as a migration's.
    void exec(const std::string& sql);
    // Runs `sql` now and again on each new connection made after a lost one: a setting that
    // belongs to the session rather than to one transaction.
    void set_for_session(const std::string& sql);

    // Whether the statements of a write transaction go in libpq's pipeline now.
    [[nodiscard]] bool pipelining() const { return pq_.pipelines && in_transaction_; }
    // Whether statements prepared on the server stay there. False once one was found gone or its
    // name taken, as when a pooler hands each transaction another server connection (PgBouncer's
    // transaction mode): statements are sent whole from then on.
    [[nodiscard]] bool keeps_prepared() const { return keeps_prepared_; }

    // Sends the statement `sql`, prepared as `name` (in the same go the first time on this
    // connection), in the pipeline without waiting for its answer. Its result goes to `*result_to`,
    // if given, once read.
    void queue(const std::string& name, const std::string& sql, const PqParameters& parameters,
               PGresult** result_to = nullptr);
    // Reads the answers to what the pipeline sent and leaves it. Throws the first failure among them
    // (the server skipped the transaction's statements after it).
    void read_answers();
    // A result the pipeline was to hand over that is no longer wanted.
    void forget(PGresult** result_to) noexcept;

    // Runs the statement `sql` prepared as `name` (prepared first where this connection lacks it)
    // and waits for its whole result, which the caller clears.
    PGresult* run_prepared(const std::string& name, const std::string& sql, const PqParameters& parameters);
    // Runs `sql` whole and waits for its whole result, which the caller clears.
    PGresult* run_whole(const std::string& sql, const PqParameters& parameters);

    // Sends `sql`, its rows to be read one at a time with next_row. Returns the statement's number.
    std::uint64_t send(const std::string& sql, const PqParameters& parameters);
    // The next row of the statement numbered `number`, a result of one row for the caller to clear;
    // null once its rows are done, or when another statement ran since and its rows were given up.
    PGresult* next_row(std::uint64_t number);
    // Gives up the rows still to come of the statement numbered `number`, if they are being read.
    void give_up(std::uint64_t number) noexcept;

  private:
    // A statement the pipeline sent whose answer is not read yet.
    struct Unanswered {
        std::string prepared_name;       // a preparation's: the name the statement has once it is done
        PGresult** result_to = nullptr;  // where a statement's result goes (none: dropped)
    };
    // A statement's failure as the server words it; no state: libpq's own, the connection's.
    struct Failure {
        std::string message;
        std::optional<std::string> state;
    };
    struct Finish {
        decltype(&PQfinish) finish;
        void operator()(PGconn* conn) const { finish(conn); }
    };

    [[nodiscard]] std::string reason(const char* message) const;
    [[noreturn]] void fail(const char* message) const;
    [[noreturn]] void fail_sending();
    [[noreturn]] void throw_failure(const Failure& failed);
    [[nodiscard]] Failure failure_of(const PGresult* result) const;
    PGresult* checked(PGresult* result);
    void reconnect();
    void clear_the_way();
    void enter_pipeline();
    void send_whole(const std::string& sql, const PqParameters& parameters, PGresult** result_to = nullptr);
    void read_answer(const Unanswered& sent, std::optional<Failure>& failed);
    bool leave_pipeline(bool synced);
    void drain() noexcept;

    const PqApi& pq_;
    std::string password_;
    std::string name_;
    std::string failure_;  // starts every message
    std::unique_ptr<PGconn, Finish> conn_;
    // The last statement failed for the connection's sake rather than the statement's: libpq may
    // still call a connection the server closed good.
    bool lost_ = false;
    std::vector<std::string> session_settings_;

    std::unordered_set<std::string> prepared_;  // the statements prepared on this connection, by name
    bool keeps_prepared_ = true;

    bool in_transaction_ = false;
    bool begin_pending_ = false;                 // the transaction's BEGIN is still to be sent
    bool pipelined_ = false;                     // in libpq's pipeline mode
    std::vector<Unanswered> unanswered_;         // in the order sent
    std::unordered_set<std::string> preparing_;  // the names `unanswered_` prepares

    // The statement whose rows are being read one at a time (0: none); numbered as sent.
    std::uint64_t streaming_ = 0;
    std::uint64_t sent_ = 0;
};

}  // namespace vkf
