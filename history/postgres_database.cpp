#include "history/postgres_database.h"

#include "base/shared_library.h"
#include "base/text.h"
#include "history/history_schema.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include <libpq-fe.h>

namespace vkf {

namespace {

// The libpq functions the history calls, looked up once.
struct PqApi {
    decltype(&PQconnectdb) connectdb = nullptr;
    decltype(&PQstatus) status = nullptr;
    decltype(&PQerrorMessage) error_message = nullptr;
    decltype(&PQfinish) finish = nullptr;
    decltype(&PQreset) reset = nullptr;
    decltype(&PQsetNoticeProcessor) set_notice_processor = nullptr;
    decltype(&PQexec) exec = nullptr;
    decltype(&PQprepare) prepare = nullptr;
    decltype(&PQexecPrepared) exec_prepared = nullptr;
    decltype(&PQsendQueryParams) send_query_params = nullptr;
    decltype(&PQsetSingleRowMode) set_single_row_mode = nullptr;
    decltype(&PQgetResult) get_result = nullptr;
    decltype(&PQresultStatus) result_status = nullptr;
    decltype(&PQresultErrorMessage) result_error_message = nullptr;
    decltype(&PQresultErrorField) result_error_field = nullptr;
    decltype(&PQclear) clear = nullptr;
    decltype(&PQntuples) ntuples = nullptr;
    decltype(&PQgetvalue) getvalue = nullptr;
    decltype(&PQgetlength) getlength = nullptr;
    decltype(&PQgetisnull) getisnull = nullptr;
    decltype(&PQcmdTuples) cmd_tuples = nullptr;
    decltype(&PQconninfoParse) conninfo_parse = nullptr;
    decltype(&PQconninfoFree) conninfo_free = nullptr;
    decltype(&PQfreemem) freemem = nullptr;
    // Pipeline mode (libpq 14 on); without it every statement waits for its answer.
    decltype(&PQenterPipelineMode) enter_pipeline_mode = nullptr;
    decltype(&PQexitPipelineMode) exit_pipeline_mode = nullptr;
    decltype(&PQpipelineSync) pipeline_sync = nullptr;
    decltype(&PQsendPrepare) send_prepare = nullptr;
    decltype(&PQsendQueryPrepared) send_query_prepared = nullptr;
    bool pipelines = false;
};

const PqApi* open_libpq() {
    static const SharedLibrary library("libpq.so.5", false);
    if (!library.is_open()) {
        return nullptr;
    }
    static PqApi api;
    const bool found =
        library.look_up("PQconnectdb", api.connectdb) && library.look_up("PQstatus", api.status) &&
        library.look_up("PQerrorMessage", api.error_message) && library.look_up("PQfinish", api.finish) &&
        library.look_up("PQreset", api.reset) &&
        library.look_up("PQsetNoticeProcessor", api.set_notice_processor) &&
        library.look_up("PQexec", api.exec) && library.look_up("PQprepare", api.prepare) &&
        library.look_up("PQexecPrepared", api.exec_prepared) &&
        library.look_up("PQsendQueryParams", api.send_query_params) &&
        library.look_up("PQsetSingleRowMode", api.set_single_row_mode) &&
        library.look_up("PQgetResult", api.get_result) &&
        library.look_up("PQresultStatus", api.result_status) &&
        library.look_up("PQresultErrorMessage", api.result_error_message) &&
        library.look_up("PQresultErrorField", api.result_error_field) &&
        library.look_up("PQclear", api.clear) && library.look_up("PQntuples", api.ntuples) &&
        library.look_up("PQgetvalue", api.getvalue) && library.look_up("PQgetlength", api.getlength) &&
        library.look_up("PQgetisnull", api.getisnull) && library.look_up("PQcmdTuples", api.cmd_tuples) &&
        library.look_up("PQconninfoParse", api.conninfo_parse) &&
        library.look_up("PQconninfoFree", api.conninfo_free) && library.look_up("PQfreemem", api.freemem);
    api.pipelines = library.look_up("PQenterPipelineMode", api.enter_pipeline_mode) &&
                    library.look_up("PQexitPipelineMode", api.exit_pipeline_mode) &&
                    library.look_up("PQpipelineSync", api.pipeline_sync) &&
                    library.look_up("PQsendPrepare", api.send_prepare) &&
                    library.look_up("PQsendQueryPrepared", api.send_query_prepared);
    return found ? &api : nullptr;
}

const PqApi& libpq(const std::string& name) {
    static const PqApi* const api = open_libpq();
    if (api == nullptr) {
        throw DatabaseError(
            "The history \"" + name +
            "\" could not be used: libpq (libpq.so.5, the package libpq5) could not be opened.");
    }
    return *api;
}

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

// ?N, as the shared statements number their parameters, is $N to PostgreSQL.
std::string numbered_parameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool quoted = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'') {
            quoted = !quoted;
        }
        const bool number_follows = i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9';
        out.push_back(c == '?' && !quoted && number_follows ? '$' : c);
    }
    return out;
}

// "vkf_" and the text's 64-bit FNV-1a hash in hexadecimal.
std::string statement_name(std::string_view sql) {
    constexpr std::uint64_t offset = 14695981039346656037ULL;
    constexpr std::uint64_t prime = 1099511628211ULL;
    std::uint64_t hash = offset;
    for (const char c : sql) {
        hash = (hash ^ static_cast<unsigned char>(c)) * prime;
    }
    std::array<char, 17> digits{};
    (void)std::snprintf(digits.data(), digits.size(), "%016llx", static_cast<unsigned long long>(hash));
    return "vkf_" + std::string(digits.data());
}

// Statements sent in a pipeline before their answers are read: their answers, small, wait in the
// socket meanwhile, and a bound keeps the server from ever waiting for the program to read them.
constexpr std::size_t most_queued = 64;

// What the pipeline sent and is not answered yet: the name it prepares (empty: a statement run),
// and where the statement's result goes when it is read later (none: dropped).
struct Queued {
    std::string prepares;
    PGresult** into = nullptr;
};

// A statement's failure as the server words it; no state: libpq's own, the connection's.
struct Failure {
    std::string message;
    std::optional<std::string> state;
};

}  // namespace

struct PostgresConnection {
    const PqApi& pq;
    std::string password;
    std::string failure;  // starts every message
    PGconn* conn = nullptr;
    std::int64_t changes = 0;
    // Counts the connections made: the statements prepared on an earlier one are gone.
    int generation = 0;
    // The statements prepared on this connection, by name.
    std::unordered_set<std::string> prepared;
    // A transaction asked for and not sent yet: it goes with the statement that follows (a round trip
    // less for each list), or alone before any other.
    bool begin_pending = false;
    // False once a statement prepared was found gone: none is prepared again.
    bool prepared_work = true;
    // The statement whose rows are being read one at a time (0: none); numbered as sent.
    std::uint64_t streaming = 0;
    std::uint64_t sent = 0;
    // The last statement failed for the connection's sake rather than the statement's: libpq may
    // still call a connection the server closed good.
    bool lost = false;
    // Within a write transaction the statements whose answers are not needed yet are sent at once
    // (libpq's pipeline mode), and their answers read together when a statement needs its own or at
    // commit: a list costs the recorder two round trips to the server rather than one a statement.
    bool in_transaction = false;
    bool pipelined = false;
    // What the pipeline sent and is not answered yet, in order.
    std::vector<Queued> queued;
    std::unordered_set<std::string> preparing;  // the names `queued` prepares
    // Run on every new connection (set_for_session).
    std::vector<std::string> session_settings;

    PostgresConnection(const PqApi& api, std::string secret, std::string prefix)
        : pq(api), password(std::move(secret)), failure(std::move(prefix)) {}
    ~PostgresConnection() {
        if (conn != nullptr) {
            pq.finish(conn);
        }
    }
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;
    PostgresConnection(PostgresConnection&&) = delete;
    PostgresConnection& operator=(PostgresConnection&&) = delete;

    // libpq's message, on one line, without the password.
    [[nodiscard]] std::string reason(const char* message) const {
        std::string line;
        bool blank = false;
        for (const char c : trimmed(message != nullptr ? message : "", " \t\r\n.")) {
            const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            if (!space || !blank) {
                line.push_back(space ? ' ' : c);
            }
            blank = space;
        }
        return mask_token(line, password);
    }

    [[noreturn]] void fail(const char* message) const {
        throw DatabaseError(failure + ": " + reason(message) + ".");
    }

    // Whether the statements of a write transaction go in a pipeline now.
    [[nodiscard]] bool pipelining() const { return pq.pipelines && in_transaction; }

    // Sends a statement in the pipeline without waiting for its answer: by its name where it is
    // prepared (prepared in the same go the first time), else whole. Its result goes to `into`,
    // if given, once read.
    void queue(const std::string& sql, const std::vector<std::optional<std::string>>& parameters,
               PGresult** into = nullptr) {
        if (queued.size() >= most_queued) {
            collect();
        }
        enter();
        const std::vector<const char*> values = values_of(parameters);
        const int count = static_cast<int>(values.size());
        if (!prepared_work) {
            send_text(sql, values);
            queued.back().into = into;
            return;
        }
        std::string name = statement_name(sql);
        if (!prepared.contains(name) && !preparing.contains(name)) {
            if (pq.send_prepare(conn, name.c_str(), sql.c_str(), count, nullptr) == 0) {
                lost = true;
                fail(pq.error_message(conn));
            }
            preparing.insert(name);
            queued.push_back({name});
        }
        if (pq.send_query_prepared(conn, name.c_str(), count, values.data(), nullptr, nullptr, 0) == 0) {
            lost = true;
            fail(pq.error_message(conn));
        }
        queued.push_back({{}, into});
    }

    // The result a statement waits for is no longer wanted (the statement is reset).
    void forget(PGresult** into) noexcept {
        for (Queued& sent : queued) {
            if (sent.into == into) {
                sent.into = nullptr;
            }
        }
    }

    // Sends `sql` whole in the pipeline, without waiting for its answer.
    void send_text(const std::string& sql, const std::vector<const char*>& values = {}) {
        enter();
        if (pq.send_query_params(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0) == 0) {
            lost = true;
            fail(pq.error_message(conn));
        }
        queued.emplace_back();
    }

    // Reads the answers to what the pipeline sent and leaves it. Throws the first failure among them
    // (the server skipped the transaction's statements after it); returns the last statement's
    // result when `keep_last`, for the caller to clear.
    PGresult* collect(bool keep_last = false) {
        if (!pipelined) {
            return nullptr;
        }
        pipelined = false;
        const bool synced = pq.pipeline_sync(conn) != 0;
        std::optional<Failure> failed;
        PGresult* last = nullptr;
        for (std::size_t i = 0; synced && i < queued.size() && pq.status(conn) == CONNECTION_OK; ++i) {
            while (PGresult* result = pq.get_result(conn)) {
                const ExecStatusType status = pq.result_status(result);
                if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
                    if (!queued[i].prepares.empty()) {
                        prepared.insert(queued[i].prepares);
                    }
                    changes = changes_of(result);
                    if (queued[i].into != nullptr && *queued[i].into == nullptr) {
                        std::swap(*queued[i].into, result);
                    } else if (keep_last && i + 1 == queued.size() && last == nullptr) {
                        std::swap(last, result);
                    }
                } else if (status != PGRES_PIPELINE_ABORTED && !failed) {
                    failed = failure_of(result);
                }
                if (result != nullptr) {
                    pq.clear(result);
                }
            }
        }
        queued.clear();
        preparing.clear();
        bool ended = false;
        if (synced && pq.status(conn) == CONNECTION_OK) {
            PGresult* sync = pq.get_result(conn);
            ended = sync != nullptr && pq.result_status(sync) == PGRES_PIPELINE_SYNC;
            if (sync != nullptr) {
                pq.clear(sync);
            }
            ended = ended && pq.exit_pipeline_mode(conn) != 0;
        }
        if (!ended) {
            // Out of step with the server: the next transaction starts on a new connection.
            lost = true;
            if (!failed) {
                failed = Failure{pq.error_message(conn), std::nullopt};
            }
        }
        if (failed) {
            if (last != nullptr) {
                pq.clear(last);
            }
            throw_failure(*failed);
        }
        return last;
    }

    // Prepares `sql` on this connection, once; returns the name to run it by. The name comes from
    // the text, so that a server connection a pooler shares holds no other statement under it.
    std::string prepare(const std::string& sql, int parameters) {
        std::string name = statement_name(sql);
        if (prepared.contains(name)) {
            return name;
        }
        end_stream();
        pq.clear(checked(pq.prepare(conn, name.c_str(), sql.c_str(), parameters, nullptr)));
        prepared.insert(name);
        return name;
    }

    // Runs the statement prepared as `name`.
    PGresult* run_prepared(const std::string& name,
                           const std::vector<std::optional<std::string>>& parameters) {
        end_stream();
        const std::vector<const char*> values = values_of(parameters);
        return checked(pq.exec_prepared(conn, name.c_str(), static_cast<int>(values.size()), values.data(),
                                        nullptr, nullptr, 0));
    }

    // Several statements without parameters, such as a migration's.
    void exec(const std::string& sql) {
        end_stream();
        pq.clear(checked(pq.exec(conn, sql.c_str())));
    }

    // Sends `sql` with its parameters, its rows to be read one at a time with next_row: a command's
    // memory stays that of one row however many it prints. Returns the statement's number.
    std::uint64_t send(const std::string& sql, const std::vector<std::optional<std::string>>& parameters) {
        end_stream();
        const std::vector<const char*> values = values_of(parameters);
        if (pq.send_query_params(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0) == 0) {
            lost = true;
            fail(pq.error_message(conn));
        }
        streaming = ++sent;
        if (pq.set_single_row_mode(conn) == 0) {
            drain();
            fail("its rows could not be read one at a time");
        }
        return streaming;
    }

    // The next row of the statement numbered `number`, a result of one row; null once its rows are
    // done, or when another statement ran since and its rows were given up.
    PGresult* next_row(std::uint64_t number) {
        if (streaming != number || number == 0) {
            return nullptr;
        }
        PGresult* result = pq.get_result(conn);
        if (result != nullptr && pq.result_status(result) == PGRES_SINGLE_TUPLE) {
            return result;
        }
        // The end: the statement's own result without rows, or its error; then nothing more.
        drain();
        pq.clear(checked(result));
        return nullptr;
    }

    // A statement given up before its last row: what the server still sends of it is read and
    // dropped, so that the connection takes the next one. A failure of it is no news then.
    void drain() noexcept {
        streaming = 0;
        while (PGresult* rest = pq.get_result(conn)) {
            pq.clear(rest);
        }
    }

    // Ends the statement being read a row at a time, if any, and reads the pipeline's answers, before
    // a statement that waits for its own is sent. And begins the transaction asked for, before
    // anything else is sent.
    void end_stream() {
        if (streaming != 0) {
            drain();
        }
        collect();
        if (begin_pending) {
            begin_pending = false;
            pq.clear(checked(pq.exec(conn, "BEGIN")));
        }
    }

  private:
    // Enters the pipeline, the transaction's BEGIN first when it is still to be sent.
    void enter() {
        if (pipelined) {
            return;
        }
        if (streaming != 0) {
            drain();
        }
        if (pq.enter_pipeline_mode(conn) == 0) {
            fail(pq.error_message(conn));
        }
        pipelined = true;
        if (begin_pending) {
            begin_pending = false;
            send_text("BEGIN");
        }
    }

    static std::vector<const char*> values_of(const std::vector<std::optional<std::string>>& parameters) {
        std::vector<const char*> values;
        values.reserve(parameters.size());
        for (const auto& parameter : parameters) {
            values.push_back(parameter ? parameter->c_str() : nullptr);
        }
        return values;
    }

    PGresult* checked(PGresult* result) {
        if (result == nullptr) {
            lost = true;
            fail(pq.error_message(conn));
        }
        const ExecStatusType status = pq.result_status(result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            const Failure failed = failure_of(result);
            pq.clear(result);
            throw_failure(failed);
        }
        changes = changes_of(result);
        return result;
    }

    Failure failure_of(PGresult* result) const {
        const char* state = pq.result_error_field(result, PG_DIAG_SQLSTATE);
        return {pq.result_error_message(result),
                state != nullptr ? std::optional<std::string>(state) : std::nullopt};
    }

    std::int64_t changes_of(PGresult* result) const {
        std::int64_t count = 0;
        const std::string_view tuples = pq.cmd_tuples(result);
        std::from_chars(tuples.data(), tuples.data() + tuples.size(), count);
        return count;
    }

    [[noreturn]] void throw_failure(const Failure& failed) {
        const std::optional<std::string>& state = failed.state;
        // No state: libpq's own error, the connection's. 08: the connection; 57P: the server
        // shutting down.
        lost = !state || state->starts_with("08") || state->starts_with("57P") ||
               pq.status(conn) != CONNECTION_OK;
        // Class 40: the transaction was rolled back for another's sake.
        // 26000: a statement prepared on this connection is not there; 42P05: its name is taken.
        // A pooler that hands each transaction another server connection (PgBouncer's
        // transaction mode) does both; the statements are sent whole from then on, and the
        // transaction is tried again.
        const bool unprepared = state && (*state == "26000" || *state == "42P05");
        if (unprepared) {
            prepared_work = false;
        }
        // 23505: a row another run wrote since this one looked, such as a person both found new.
        if (unprepared || (state && (state->starts_with("40") || *state == "23505"))) {
            throw TransactionConflict(failure + ": " + reason(failed.message.c_str()) + ".");
        }
        fail(failed.message.c_str());
    }
};

namespace {

class PostgresStatement final : public StatementEngine {
  public:
    PostgresStatement(PostgresConnection& connection, std::string_view sql)
        : connection_(connection), sql_(numbered_parameters(sql)) {}
    ~PostgresStatement() override {
        connection_.forget(&result_);
        clear();
        end_stream();
    }
    PostgresStatement(const PostgresStatement&) = delete;
    PostgresStatement& operator=(const PostgresStatement&) = delete;
    PostgresStatement(PostgresStatement&&) = delete;
    PostgresStatement& operator=(PostgresStatement&&) = delete;

    void bind(int index, std::int64_t value) override { slot(index) = std::to_string(value); }
    void bind(int index, std::string_view text) override { slot(index) = std::string(text); }
    void bind_null(int index) override { slot(index).reset(); }

    void run() override {
        if (!connection_.pipelining()) {
            StatementEngine::run();
            return;
        }
        clear();
        end_stream();
        ++runs_;
        connection_.queue(sql_, parameters_);
        done_ = true;
    }

    void send() override {
        if (!connection_.pipelining()) {
            return;
        }
        clear();
        end_stream();
        ++runs_;
        connection_.queue(sql_, parameters_, &result_);
        sent_ = true;
    }

    bool step() override {
        if (sent_) {
            sent_ = false;
            connection_.collect();
            row_ = -1;
            if (result_ == nullptr) {
                done_ = true;
            }
        }
        if (stream_ != 0) {
            clear();
            result_ = connection_.next_row(stream_);
            if (result_ == nullptr) {
                stream_ = 0;
                done_ = true;
                return false;
            }
            row_ = 0;
            return true;
        }
        if (done_) {
            return false;
        }
        if (result_ == nullptr) {
            if (runs_++ == 0 || !connection_.prepared_work) {
                stream_ = connection_.send(sql_, parameters_);
                return step();
            }
            result_ = run_prepared();
            row_ = -1;
        }
        return ++row_ < connection_.pq.ntuples(result_);
    }

    void reset() override {
        connection_.forget(&result_);
        sent_ = false;
        clear();
        end_stream();
        done_ = false;
        parameters_.clear();
    }

    [[nodiscard]] std::int64_t integer(int column) const override {
        const std::string_view value = text(column);
        std::int64_t number = 0;
        std::from_chars(value.data(), value.data() + value.size(), number);
        return number;
    }

    [[nodiscard]] bool is_null(int column) const override {
        return connection_.pq.getisnull(result_, row_, column) != 0;
    }

    [[nodiscard]] std::string_view text(int column) const override {
        return {connection_.pq.getvalue(result_, row_, column),
                static_cast<std::size_t>(connection_.pq.getlength(result_, row_, column))};
    }

  private:
    // A statement run once is sent with its parameters and its rows read one at a time; one run
    // again, such as each of the recorder's for every list, is prepared on the server once and then
    // run by its name, so the server parses and plans it once a connection (the name lasts as long
    // as the connection), and its rows, a member's few hundred at most, are read whole.
    PGresult* run_prepared() {
        // Sent after what the pipeline holds, in the same go.
        if (connection_.pipelined) {
            connection_.queue(sql_, parameters_);
            return connection_.collect(true);
        }
        if (prepared_in_ != connection_.generation) {
            name_ = connection_.prepare(sql_, static_cast<int>(parameters_.size()));
            prepared_in_ = connection_.generation;
        }
        return connection_.run_prepared(name_, parameters_);
    }

    std::optional<std::string>& slot(int index) {
        if (parameters_.size() < static_cast<std::size_t>(index)) {
            parameters_.resize(static_cast<std::size_t>(index));
        }
        return parameters_[static_cast<std::size_t>(index) - 1];
    }

    void clear() {
        if (result_ != nullptr) {
            connection_.pq.clear(result_);
            result_ = nullptr;
        }
    }

    // Gives up the rows not read yet.
    void end_stream() noexcept {
        if (stream_ != 0 && connection_.streaming == stream_) {
            connection_.drain();
        }
        stream_ = 0;
    }

    PostgresConnection& connection_;
    std::string sql_;
    std::vector<std::optional<std::string>> parameters_;
    PGresult* result_ = nullptr;
    int row_ = -1;
    int runs_ = 0;
    std::uint64_t stream_ = 0;  // the connection's number for the rows being read one at a time
    bool done_ = false;         // its rows are all read
    bool sent_ = false;         // sent in the pipeline, its result not looked at yet
    std::string name_;
    int prepared_in_ = -1;  // the connection's generation it was prepared on
};

}  // namespace

PostgresDatabase::PostgresDatabase(const std::string& address) {
    const PqApi& pq = libpq(shown_address(address, ""));
    const std::string password = password_of(pq, address);
    name_ = shown_address(address, password);
    connection_ =
        std::make_unique<PostgresConnection>(pq, password, "The history \"" + name_ + "\" could not be used");
    connection_->conn = pq.connectdb(address.c_str());
    if (connection_->conn == nullptr) {
        connection_->fail("out of memory");
    }
    if (pq.status(connection_->conn) != CONNECTION_OK) {
        connection_->fail(pq.error_message(connection_->conn));
    }
    pq.set_notice_processor(connection_->conn, &ignore_notice, nullptr);
}

PostgresDatabase::~PostgresDatabase() = default;

void PostgresDatabase::exec(const std::string& sql) {
    connection_->exec(sql);
}

Statement PostgresDatabase::prepare(std::string_view sql) const {
    return Statement(std::make_unique<PostgresStatement>(*connection_, sql));
}

std::int64_t PostgresDatabase::changes() const {
    connection_->collect();
    return connection_->changes;
}

void PostgresDatabase::begin_write() {
    // A server that went away failed the last list; the next one tries a new connection.
    if (connection_->lost || connection_->pq.status(connection_->conn) != CONNECTION_OK) {
        connection_->lost = false;
        ++connection_->generation;
        connection_->prepared.clear();
        connection_->pq.reset(connection_->conn);
        if (connection_->pq.status(connection_->conn) != CONNECTION_OK) {
            connection_->fail(connection_->pq.error_message(connection_->conn));
        }
        connection_->pq.set_notice_processor(connection_->conn, &ignore_notice, nullptr);
        for (const std::string& setting : connection_->session_settings) {
            connection_->exec(setting);
        }
    }
    connection_->end_stream();
    connection_->begin_pending = true;
    connection_->in_transaction = true;
}

void PostgresDatabase::set_for_session(const std::string& sql) {
    connection_->exec(sql);
    connection_->session_settings.push_back(sql);
}

void PostgresDatabase::commit() {
    if (connection_->pipelining()) {
        // With what the pipeline holds: a failure of any of it leaves the COMMIT undone.
        connection_->send_text("COMMIT");
        connection_->collect();
    } else {
        exec("COMMIT");
    }
    connection_->in_transaction = false;
}

void PostgresDatabase::rollback() noexcept {
    connection_->in_transaction = false;
    if (connection_->begin_pending && !connection_->pipelined) {
        connection_->begin_pending = false;
        return;
    }
    try {
        connection_->collect();
    } catch (const DatabaseError&) {
        // The failure that led here has been thrown already, or is the same.
    }
    connection_->drain();
    // A connection lost has nothing to roll back; the server did it.
    PGresult* result = connection_->pq.exec(connection_->conn, "ROLLBACK");
    if (result != nullptr) {
        connection_->pq.clear(result);
    }
}

void PostgresDatabase::lock_member(std::int64_t member) {
    // Two runs recording one member take turns: the second reads what the first wrote. The two-key
    // lock's space is apart from the migration's one-key lock; the member's key is its low 32 bits
    // as a signed number. Sent with the transaction's BEGIN: in a pipeline as a statement prepared
    // once, which the server then neither parses nor plans again for each list; else numbers alone
    // in the text.
    constexpr std::int64_t low_bits = 0xFFFFFFFF;
    constexpr std::int64_t half = 0x80000000;
    const std::string space = std::to_string(history_application_id);
    const std::string key = std::to_string((member & low_bits) - half);
    if (connection_->pipelining()) {
        connection_->queue("SELECT pg_advisory_xact_lock($1::integer, $2::integer)", {space, key});
        return;
    }
    const std::string lock = "SELECT pg_advisory_xact_lock((" + space + ")::integer, (" + key + ")::integer)";
    if (connection_->begin_pending) {
        connection_->begin_pending = false;
        connection_->exec("BEGIN; " + lock);
    } else {
        connection_->exec(lock);
    }
}

void PostgresDatabase::lock_layout() {
    prepare("SELECT pg_advisory_xact_lock(?1::bigint)")
        .bind(1, static_cast<std::int64_t>(history_application_id))
        .run();
}

std::int64_t PostgresDatabase::layout() {
    // The catalog read as a table: a name looked up (to_regclass) may come from this connection's
    // cache, older than the lock that a migration waited for. pg_class itself rather than the view
    // pg_tables: a new connection plans the view's joins from catalogs it has not read yet.
    Statement found = prepare(
        "SELECT count(*) FROM pg_catalog.pg_class WHERE relname = 'history_layout' AND "
        "relnamespace = current_schema()::regnamespace AND relkind IN ('r', 'p')");
    if (!found.step() || found.integer(0) == 0) {
        return 0;
    }
    Statement version = prepare("SELECT COALESCE(MAX(version), 0) FROM history_layout");
    return version.step() ? version.integer(0) : 0;
}

void PostgresDatabase::set_layout(std::int64_t version) {
    exec("CREATE TABLE IF NOT EXISTS history_layout (version BIGINT NOT NULL)");
    exec("DELETE FROM history_layout");
    prepare("INSERT INTO history_layout (version) VALUES (?1::bigint)").bind(1, version).run();
}

}  // namespace vkf
