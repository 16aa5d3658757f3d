#include "history/postgres_connection.h"

#include "base/text.h"
#include "history/history_database.h"

#include <utility>

namespace vkf {

namespace {

// The server's notices ("relation already exists, skipping") are no news to the user.
void ignore_notice(void* /*arg*/, const char* /*message*/) {}

// The password the address gives, if any, as libpq reads it.
std::string password_of(const PqApi& pq, const std::string& address) {
    char* error = nullptr;
    PQconninfoOption* options = pq.conninfo_parse(address.c_str(), &error);
    if (error != nullptr) {
        pq.freemem(error);
    }
    std::string password;
    for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
            password = option->val;
        }
    }
    if (options != nullptr) {
        pq.conninfo_free(options);
    }
    return password;
}

// The address as messages name it: without the password between "user:" and "@".
std::string shown_address(const std::string& address, const std::string& password) {
    std::string shown = address;
    const std::size_t scheme = shown.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t at = shown.find('@', start);
        const std::size_t slash = shown.find('/', start);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            const std::size_t colon = shown.find(':', start);
            if (colon != std::string::npos && colon < at) {
                shown.replace(colon, at - colon, ":***");
            }
        }
    }
    return mask_token(shown, password);
}

std::vector<const char*> values_of(const PqParameters& parameters) {
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const auto& parameter : parameters) {
        values.push_back(parameter ? parameter->c_str() : nullptr);
    }
    return values;
}

// Statements sent in a pipeline before their answers are read: their answers, small, wait in the
// socket meanwhile, and a bound keeps the server from ever waiting for the program to read them.
constexpr std::size_t most_unanswered = 64;

}  // namespace

PostgresConnection::PostgresConnection(const std::string& address)
    : pq_(libpq(shown_address(address, ""))),
      password_(password_of(pq_, address)),
      name_(shown_address(address, password_)),
      failure_("The history \"" + name_ + "\" could not be used"),
      conn_(pq_.connectdb(address.c_str()), Finish{pq_.finish}) {
    if (conn_ == nullptr) {
        fail("out of memory");
    }
    if (pq_.status(conn_.get()) != CONNECTION_OK) {
        fail(pq_.error_message(conn_.get()));
    }
    pq_.set_notice_processor(conn_.get(), &ignore_notice, nullptr);
}

// libpq's message, on one line, without the password.
std::string PostgresConnection::reason(const char* message) const {
    std::string line;
    bool blank = false;
    for (const char c : trimmed(message != nullptr ? message : "", " \t\r\n.")) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!space || !blank) {
            line.push_back(space ? ' ' : c);
        }
        blank = space;
    }
    return mask_token(line, password_);
}

void PostgresConnection::fail(const char* message) const {
    throw DatabaseError(failure_ + ": " + reason(message) + ".");
}

// libpq refused to send: the connection is gone.
void PostgresConnection::fail_sending() {
    lost_ = true;
    fail(pq_.error_message(conn_.get()));
}

PostgresConnection::Failure PostgresConnection::failure_of(const PGresult* result) const {
    const char* state = pq_.result_error_field(result, PG_DIAG_SQLSTATE);
    return {pq_.result_error_message(result),
            state != nullptr ? std::optional<std::string>(state) : std::nullopt};
}

void PostgresConnection::throw_failure(const Failure& failed) {
    const std::optional<std::string>& state = failed.state;
    // No state: libpq's own error, the connection's. 08: the connection; 57P: the server shutting
    // down.
    lost_ = !state || state->starts_with("08") || state->starts_with("57P") ||
            pq_.status(conn_.get()) != CONNECTION_OK;
    // 26000: a statement prepared on this connection is not there; 42P05: its name is taken. The
    // transaction is tried again, its statements sent whole.
    const bool unprepared = state && (*state == "26000" || *state == "42P05");
    if (unprepared) {
        keeps_prepared_ = false;
    }
    // Class 40: the transaction was rolled back for another's sake. 23505: a row another run wrote
    // since this one looked, such as a person both found new.
    if (unprepared || (state && (state->starts_with("40") || *state == "23505"))) {
        throw TransactionConflict(failure_ + ": " + reason(failed.message.c_str()) + ".");
    }
    fail(failed.message.c_str());
}

PGresult* PostgresConnection::checked(PGresult* result) {
    if (result == nullptr) {
        fail_sending();
    }
    const ExecStatusType status = pq_.result_status(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const Failure failed = failure_of(result);
        pq_.clear(result);
        throw_failure(failed);
    }
    return result;
}

// A server that went away failed the last list; the next one tries a new connection, on which
// nothing is prepared yet.
void PostgresConnection::reconnect() {
    lost_ = false;
    prepared_.clear();
    pq_.reset(conn_.get());
    if (pq_.status(conn_.get()) != CONNECTION_OK) {
        fail(pq_.error_message(conn_.get()));
    }
    pq_.set_notice_processor(conn_.get(), &ignore_notice, nullptr);
    for (const std::string& setting : session_settings_) {
        exec(setting);
    }
}

void PostgresConnection::begin_write() {
    if (lost_ || pq_.status(conn_.get()) != CONNECTION_OK) {
        reconnect();
    }
    clear_the_way();
    begin_pending_ = true;
    in_transaction_ = true;
}

void PostgresConnection::commit() {
    if (pipelining()) {
        // With what the pipeline holds: a failure of any of it leaves the COMMIT undone.
        send_whole("COMMIT", {});
        read_answers();
    } else {
        exec("COMMIT");
    }
    in_transaction_ = false;
}

void PostgresConnection::rollback() noexcept {
    in_transaction_ = false;
    if (begin_pending_ && !pipelined_) {
        begin_pending_ = false;
        return;
    }
    try {
        read_answers();
    } catch (const DatabaseError&) {
        // The failure that led here has been thrown already, or is the same.
    }
    drain();
    // A connection lost has nothing to roll back; the server did it.
    PGresult* result = pq_.exec(conn_.get(), "ROLLBACK");
    if (result != nullptr) {
        pq_.clear(result);
    }
}

void PostgresConnection::exec(const std::string& sql) {
    clear_the_way();
    pq_.clear(checked(pq_.exec(conn_.get(), sql.c_str())));
}

void PostgresConnection::set_for_session(const std::string& sql) {
    exec(sql);
    session_settings_.push_back(sql);
}

// Before a statement that waits for its own answer: the rows being read are given up, the
// pipeline's answers read, and the transaction's BEGIN sent.
void PostgresConnection::clear_the_way() {
    if (streaming_ != 0) {
        drain();
    }
    read_answers();
    if (begin_pending_) {
        begin_pending_ = false;
        pq_.clear(checked(pq_.exec(conn_.get(), "BEGIN")));
    }
}

// Enters the pipeline, the transaction's BEGIN first when it is still to be sent.
void PostgresConnection::enter_pipeline() {
    if (pipelined_) {
        return;
    }
    if (streaming_ != 0) {
        drain();
    }
    if (pq_.enter_pipeline_mode(conn_.get()) == 0) {
        fail(pq_.error_message(conn_.get()));
    }
    pipelined_ = true;
    if (begin_pending_) {
        begin_pending_ = false;
        send_whole("BEGIN", {});
    }
}

void PostgresConnection::send_whole(const std::string& sql, const PqParameters& parameters,
                                    PGresult** result_to) {
    enter_pipeline();
    const std::vector<const char*> values = values_of(parameters);
    if (pq_.send_query_params(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0) == 0) {
        fail_sending();
    }
    unanswered_.push_back({{}, result_to});
}

void PostgresConnection::queue(const std::string& name, const std::string& sql,
                               const PqParameters& parameters, PGresult** result_to) {
    if (unanswered_.size() >= most_unanswered) {
        read_answers();
    }
    if (!keeps_prepared_) {
        send_whole(sql, parameters, result_to);
        return;
    }
    enter_pipeline();
    const std::vector<const char*> values = values_of(parameters);
    const int count = static_cast<int>(values.size());
    if (!prepared_.contains(name) && !preparing_.contains(name)) {
        if (pq_.send_prepare(conn_.get(), name.c_str(), sql.c_str(), count, nullptr) == 0) {
            fail_sending();
        }
        preparing_.insert(name);
        unanswered_.push_back({name, nullptr});
    }
    if (pq_.send_query_prepared(conn_.get(), name.c_str(), count, values.data(), nullptr, nullptr, 0) == 0) {
        fail_sending();
    }
    unanswered_.push_back({{}, result_to});
}

void PostgresConnection::forget(PGresult** result_to) noexcept {
    for (Unanswered& sent : unanswered_) {
        if (sent.result_to == result_to) {
            sent.result_to = nullptr;
        }
    }
}

// The results of one statement the pipeline sent, up to its end; the first failure is kept.
void PostgresConnection::read_answer(const Unanswered& sent, std::optional<Failure>& failed) {
    while (PGresult* result = pq_.get_result(conn_.get())) {
        const ExecStatusType status = pq_.result_status(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (!sent.prepared_name.empty()) {
                prepared_.insert(sent.prepared_name);
            }
            if (sent.result_to != nullptr && *sent.result_to == nullptr) {
                std::swap(*sent.result_to, result);
            }
        } else if (status != PGRES_PIPELINE_ABORTED && !failed) {
            failed = failure_of(result);
        }
        if (result != nullptr) {
            pq_.clear(result);
        }
    }
}

// Reads the pipeline's end and leaves it; false when out of step with the server.
bool PostgresConnection::leave_pipeline(bool synced) {
    if (!synced || pq_.status(conn_.get()) != CONNECTION_OK) {
        return false;
    }
    PGresult* sync = pq_.get_result(conn_.get());
    const bool ended = sync != nullptr && pq_.result_status(sync) == PGRES_PIPELINE_SYNC;
    if (sync != nullptr) {
        pq_.clear(sync);
    }
    return ended && pq_.exit_pipeline_mode(conn_.get()) != 0;
}

void PostgresConnection::read_answers() {
    if (!pipelined_) {
        return;
    }
    pipelined_ = false;
    const bool synced = pq_.pipeline_sync(conn_.get()) != 0;
    std::optional<Failure> failed;
    for (std::size_t i = 0; synced && i < unanswered_.size() && pq_.status(conn_.get()) == CONNECTION_OK;
         ++i) {
        read_answer(unanswered_[i], failed);
    }
    unanswered_.clear();
    preparing_.clear();
    if (!leave_pipeline(synced)) {
        // The next transaction starts on a new connection.
        lost_ = true;
        if (!failed) {
            failed = Failure{pq_.error_message(conn_.get()), std::nullopt};
        }
    }
    if (failed) {
        throw_failure(*failed);
    }
}

PGresult* PostgresConnection::run_prepared(const std::string& name, const std::string& sql,
                                           const PqParameters& parameters) {
    clear_the_way();
    const std::vector<const char*> values = values_of(parameters);
    const int count = static_cast<int>(values.size());
    if (!prepared_.contains(name)) {
        pq_.clear(checked(pq_.prepare(conn_.get(), name.c_str(), sql.c_str(), count, nullptr)));
        prepared_.insert(name);
    }
    return checked(pq_.exec_prepared(conn_.get(), name.c_str(), count, values.data(), nullptr, nullptr, 0));
}

PGresult* PostgresConnection::run_whole(const std::string& sql, const PqParameters& parameters) {
    clear_the_way();
    const std::vector<const char*> values = values_of(parameters);
    return checked(pq_.exec_params(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0));
}

std::uint64_t PostgresConnection::send(const std::string& sql, const PqParameters& parameters) {
    clear_the_way();
    const std::vector<const char*> values = values_of(parameters);
    if (pq_.send_query_params(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0) == 0) {
        fail_sending();
    }
    streaming_ = ++sent_;
    if (pq_.set_single_row_mode(conn_.get()) == 0) {
        drain();
        fail("its rows could not be read one at a time");
    }
    return streaming_;
}

PGresult* PostgresConnection::next_row(std::uint64_t number) {
    if (streaming_ != number || number == 0) {
        return nullptr;
    }
    PGresult* result = pq_.get_result(conn_.get());
    if (result != nullptr && pq_.result_status(result) == PGRES_SINGLE_TUPLE) {
        return result;
    }
    // The end: the statement's own result without rows, or its error; then nothing more.
    drain();
    pq_.clear(checked(result));
    return nullptr;
}

void PostgresConnection::give_up(std::uint64_t number) noexcept {
    if (number != 0 && streaming_ == number) {
        drain();
    }
}

// A statement given up before its last row: what the server still sends of it is read and dropped,
// so that the connection takes the next one. A failure of it is no news then.
void PostgresConnection::drain() noexcept {
    streaming_ = 0;
    while (PGresult* rest = pq_.get_result(conn_.get())) {
        pq_.clear(rest);
    }
}

}  // namespace vkf
