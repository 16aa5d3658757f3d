/*
 * Runs SQL over a PostgresConnection in three ways behind one interface: parameters are bound,
 * step() moves to a row, and the column readers read it from the result in hand. The base class
 * owns that result and frees it when another is taken. A streamed statement takes a new result for
 * each row, a prepared one takes its rows at once and walks them, and a queued one can have its
 * result put in place by the connection when the pipeline's answers are read.
 */
#include "history/postgres_statement.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace vkf {

namespace {

// ?N, as the shared statements number their parameters, is $N to PostgreSQL.
std::string numbered_parameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool quoted = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // A doubled quote inside a literal flips this twice and so changes nothing. `a = ?1 AND b
        // = '?2'` becomes `a = $1 AND b = '?2'`.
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

}  // namespace

PostgresStatement::PostgresStatement(PostgresConnection& connection, std::string_view sql)
    : connection_(connection), sql_(numbered_parameters(sql)) {}

PostgresStatement::~PostgresStatement() {
    // The connection may still hold this slot's address from QueuedStatement::send(), so it has to
    // let go of it before the member is gone.
    connection_.forget(&result_);
    clear();
}

std::optional<std::string>& PostgresStatement::slot(int index) {
    // Indexes start at 1. Binding ?3 first makes three places, the first two null until they are
    // bound.
    if (parameters_.size() < static_cast<std::size_t>(index)) {
        parameters_.resize(static_cast<std::size_t>(index));
    }
    return parameters_[static_cast<std::size_t>(index) - 1];
}

void PostgresStatement::clear() noexcept {
    if (result_ != nullptr) {
        connection_.pq().clear(result_);
        result_ = nullptr;
    }
}

void PostgresStatement::reset() {
    connection_.forget(&result_);
    clear();
    parameters_.clear();
}

void PostgresStatement::take(PGresult* result) {
    clear();
    result_ = result;
    row_ = -1;
}

bool PostgresStatement::next_row_of_result() {
    return result_ != nullptr && ++row_ < connection_.pq().ntuples(result_);
}

std::int64_t PostgresStatement::integer(int column) const {
    // PQgetvalue gives an empty text for a null, which leaves 0 here; is_null() tells the two
    // apart.
    const std::string_view value = text(column);
    std::int64_t number = 0;
    std::from_chars(value.data(), value.data() + value.size(), number);
    return number;
}

bool PostgresStatement::is_null(int column) const {
    return connection_.pq().getisnull(result_, row_, column) != 0;
}

// The view points into the result in hand and ends with it: for a streamed statement, at the next
// step().
std::string_view PostgresStatement::text(int column) const {
    return {connection_.pq().getvalue(result_, row_, column),
            static_cast<std::size_t>(connection_.pq().getlength(result_, row_, column))};
}

StreamedStatement::~StreamedStatement() {
    connection().give_up(stream_);
}

bool StreamedStatement::step() {
    if (done_) {
        return false;
    }
    if (stream_ == 0) {
        stream_ = connection().send(sql(), parameters());
    }
    take(connection().next_row(stream_));
    // No row ends the stream; done_ then keeps further steps from sending the statement again
    // until reset().
    if (!next_row_of_result()) {
        stream_ = 0;
        done_ = true;
        return false;
    }
    return true;
}

void StreamedStatement::reset() {
    connection().give_up(stream_);
    stream_ = 0;
    done_ = false;
    PostgresStatement::reset();
}

PreparedStatement::PreparedStatement(PostgresConnection& connection, std::string_view sql)
    : PostgresStatement(connection, sql), name_(statement_name(this->sql())) {}

bool PreparedStatement::step() {
    if (!ran_) {
        ran_ = true;
        take(connection().keeps_prepared() ? connection().run_prepared(name_, sql(), parameters())
                                           : connection().run_whole(sql(), parameters()));
    }
    return next_row_of_result();
}

void PreparedStatement::reset() {
    ran_ = false;
    PostgresStatement::reset();
}

void QueuedStatement::run() {
    if (!connection().pipelining()) {
        PreparedStatement::run();
        return;
    }
    // No slot is handed over with the statement, so a step() after this finds no rows.
    take(nullptr);
    connection().queue(name(), sql(), parameters());
    mark_ran();
}

void QueuedStatement::send() {
    if (!connection().pipelining()) {
        return;
    }
    // The answer goes into the slot without passing through take(), so the old result is freed and
    // the row put back before the first here.
    take(nullptr);
    connection().queue(name(), sql(), parameters(), result_slot());
    mark_ran();
    sent_ = true;
}

bool QueuedStatement::step() {
    // In the pipeline the answers are read once and the base step() then only walks the rows, as
    // ran() is set. Outside it send() does nothing and the base step() runs the statement.
    if (!ran()) {
        send();
    }
    if (sent_) {
        sent_ = false;
        connection().read_answers();
    }
    return PreparedStatement::step();
}

void QueuedStatement::reset() {
    sent_ = false;
    PreparedStatement::reset();
}

}  // namespace vkf
