#include "history/postgres_database.h"

#include "history/history_schema.h"
#include "history/postgres_connection.h"
#include "history/postgres_list_writer.h"
#include "history/postgres_statement.h"

namespace vkf {

namespace {

// Two runs recording one member take turns: the second reads what the first wrote. The two-key
// lock's space is apart from the migration's one-key lock.
struct MemberLock {
    std::int64_t space = history_application_id;
    std::int64_t key = 0;  // the member's low 32 bits as a signed number
    void bind(Statement& statement) const { bind_in_order(statement, space, key); }
};
constexpr std::string_view member_lock_sql = "SELECT pg_advisory_xact_lock(?1::integer, ?2::integer)";

}  // namespace

PostgresDatabase::PostgresDatabase(const std::string& address)
    : connection_(std::make_unique<PostgresConnection>(address)) {
    lock_member_.emplace(prepare(member_lock_sql, Runs::repeatedly));
}

PostgresDatabase::~PostgresDatabase() = default;

const std::string& PostgresDatabase::name() const {
    return connection_->name();
}

void PostgresDatabase::exec(const std::string& sql) {
    connection_->exec(sql);
}

Statement PostgresDatabase::prepare(std::string_view sql, Runs runs) const {
    if (runs == Runs::once) {
        return Statement(std::make_unique<StreamedStatement>(*connection_, sql));
    }
    if (connection_->pq().pipelines) {
        return Statement(std::make_unique<QueuedStatement>(*connection_, sql));
    }
    return Statement(std::make_unique<PreparedStatement>(*connection_, sql));
}

std::unique_ptr<ListWriter> PostgresDatabase::list_writer() const {
    return std::make_unique<PostgresListWriter>(*this);
}

void PostgresDatabase::begin_write() {
    connection_->begin_write();
}

void PostgresDatabase::set_for_session(const std::string& sql) {
    connection_->set_for_session(sql);
}

void PostgresDatabase::commit() {
    connection_->commit();
}

void PostgresDatabase::rollback() noexcept {
    connection_->rollback();
}

// Sent with the transaction's BEGIN, as a statement prepared once: the server neither parses nor
// plans it again for each list.
void PostgresDatabase::lock_member(std::int64_t member) {
    constexpr std::int64_t low_bits = 0xFFFFFFFF;
    constexpr std::int64_t half = 0x80000000;
    MemberLock lock;
    lock.key = (member & low_bits) - half;
    lock.bind(*lock_member_);
    lock_member_->run();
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

std::unique_ptr<Database> open_postgres_for_recording(const std::string& address) {
    auto db = std::make_unique<PostgresDatabase>(address);
    bring_up_to_date(*db);
    // The recorder's statements run once a list with other numbers. Left to itself, the server
    // plans some of them anew on every run (its estimate for the plan it keeps is higher than for
    // one made for the numbers), which costs more than running them. Servers before 12 do not know
    // the setting.
    db->set_for_session(
        "SELECT set_config('plan_cache_mode', 'force_generic_plan', false) "
        "WHERE current_setting('server_version_num')::integer >= 120000");
    return db;
}

std::unique_ptr<Database> open_postgres_for_reading(const std::string& address) {
    auto db = std::make_unique<PostgresDatabase>(address);
    prepare_for_reading(*db);
    // A reading command's statements each touch a few hundred rows through an index: starting
    // parallel workers for them costs more than it saves.
    db->exec("SET default_transaction_read_only = on; SET max_parallel_workers_per_gather = 0");
    // A reading command asks several questions, a copy reads table after table: while a run records
    // into the history, every answer must come from one state, or a graph would hold friendships
    // whose people it never listed. One transaction, as long as the connection.
    db->exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    return db;
}

}  // namespace vkf
