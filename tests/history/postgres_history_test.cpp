// The history in PostgreSQL, against a server of the tests' own: the same answers as SQLite's to
// every command, runs recording one member at once, the password kept out of every message, a
// server that refuses the login or goes away.
#include "cli/history/history_commands.h"
#include "cli/history/history_options.h"
#include "friends/friend_builder.h"
#include "history/history_database.h"
#include "history/history_file.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_time.h"
#include "history/postgres_database.h"
#include "tests/history/postgres_server.h"
#include "tests/support/command_line.h"
#include "tests/support/command_output.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class PostgresHistory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server = std::make_unique<vkf::test::PostgresServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server->unavailable().empty()) {
            GTEST_SKIP() << server->unavailable();
        }
        address = server->new_database();
    }

    // What the command prints over the history `db` (none: copy's own), or its error.
    static std::string run(const std::string& db, const std::vector<std::string>& args) {
        std::vector<std::string> all;
        if (!db.empty()) {
            all.push_back("--db=" + db);
        }
        all.insert(all.end(), args.begin(), args.end());
        const vkf::HistoryOptions options =
            vkf::test::parse_command_line("vkfriends-history", std::move(all), vkf::parse_history_options);
        return vkf::test::command_output(options);
    }

    static std::int64_t count(const std::string& db, const std::string& sql) {
        vkf::PostgresDatabase connection(db);
        vkf::Statement statement = connection.prepare(sql);
        return statement.step() ? statement.integer(0) : -1;
    }

    static inline std::unique_ptr<vkf::test::PostgresServer> server;
    std::string address;
};

TUser deleted(std::int64_t id) {
    TUser user = vkf::make_friend(id, "DELETED", "");
    vkf::set_friend_state(user, "deleted");
    return user;
}

// Nights of lists with every kind of change: friends new and gone, back again, a name changed, an
// account deleted and restored, a member with nobody, the same list read again, a list read twice
// in one second, a list older than the one recorded.
void record_nights(vkf::HistoryRecorder& recorder) {
    const auto at = [](const char* when) { return *vkf::parse_when(when); };
    const auto f = [](std::int64_t id, const char* first, const char* last) {
        return vkf::make_friend(id, first, last);
    };
    recorder.record(
        "100000001", at("2026-03-01T03:15:00Z"), 3,
        {f(100000011, "Иван", "Петров"), f(100000012, "Мария", "Смирнова"), f(9, "Zoe", "Adams")});
    recorder.record("-5", at("2026-03-01T03:16:00Z"), 0, {});
    recorder.record("7", at("2026-03-01T03:17:00Z"), 2,
                    {f(9, "Zoe", "Adams"), f(100000012, "Мария", "Смирнова")});
    recorder.record(
        "100000001", at("2026-03-02T03:15:00Z"), 3,
        {f(100000013, "Алексей", "Кузнецов"), f(100000011, "Иван", "Петров"), f(9, "Zoe", "Adams")});
    recorder.record("7", at("2026-03-02T03:17:00Z"), 2,
                    {f(9, "Zoe", "Adams"), f(100000012, "Мария", "Смирнова")});
    recorder.record("7", at("2026-03-03T03:17:00Z"), 3,
                    {f(9, "Zoe", "Adams-Brown"), deleted(100000012), f(100000013, "Алексей", "Кузнецов")});
    recorder.record("7", at("2026-03-03T03:17:00Z"), 3,
                    {f(9, "Zoe", "Adams-Brown"), deleted(100000012), f(100000011, "Иван", "Петров")});
    recorder.record("100000001", at("2026-03-01T00:00:00Z"), 1, {f(1, "Old", "List")});
    recorder.record(
        "100000001", at("2026-03-04T03:15:00Z"), 3,
        {f(100000013, "Алексей", "Кузнецов"), f(100000012, "Мария", "Смирнова"), f(9, "Zoe", "Adams")});
    recorder.record("7", at("2026-03-04T03:17:00Z"), 2,
                    {f(9, "Zoe", "Adams"), f(100000012, "Мария", "Смирнова")});
    recorder.record("8", at("2026-03-04T03:18:00Z"), 2, {f(9, "Zoe", "Adams"), f(7, "Seven", "Member")});
}

TEST_F(PostgresHistory, EveryCommandPrintsTheSameBytesAsOverSqlite) {
    const vkf::test::TempDir dir;
    const std::string file = (dir.path() / "history.sqlite").string();
    {
        vkf::HistoryRecorder into_sqlite(file);
        vkf::HistoryRecorder into_postgres(address);
        record_nights(into_sqlite);
        record_nights(into_postgres);
    }
    const std::vector<std::vector<std::string>> commands{
        {"changes"},
        {"changes", "--since=2026-03-03"},
        {"changes", "7", "100000001"},
        {"changes", "70"},
        {"list", "100000001"},
        {"list", "--at=2026-03-02T12:00:00Z", "100000001"},
        {"list", "--at=2026-02-01", "7"},
        {"list", "7"},
        {"list", "--", "-5"},
        {"members"},
        {"graph"},
        {"graph", "--at=2026-03-02T12:00:00Z", "7", "100000001"},
        {"graph", "--format=gexf"},
        {"graph", "--format=gexf", "--dynamic"},
        {"graph", "--format=gexf", "--dynamic", "8", "7"},
        {"common"},
        {"common", "--min=3"},
        {"common", "--at=2026-03-02T12:00:00Z"},
        {"common", "7", "8"},
        {"common", "--min=5"},
        {"graph", "--communities"},
        {"report"},
        {"report", "--since=2026-03-02", "--until=2026-03-03T12:00:00Z", "--min=3"},
        {"report", "7", "8"},
        {"report", "--until=2026-02-01"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front() + (command.size() > 1 ? " " + command[1] : ""));
        const std::string from_sqlite = run(file, command);
        if (command != std::vector<std::string>{"list", "--", "-5"}) {
            EXPECT_FALSE(from_sqlite.empty());
        }
        EXPECT_EQ(run(address, command), from_sqlite);
    }
}

TEST_F(PostgresHistory, AGraphReadWhileARunRecordsHoldsTogether) {
    const auto at = [](const char* when) { return *vkf::parse_when(when); };
    vkf::HistoryRecorder(address).record("1", at("2026-03-01T00:00:00Z"), 1,
                                         {vkf::make_friend(11, "Bob", "Ray")});
    vkf::HistoryReader reader(address);
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
    // The nodes are read; before the edges are, a run records 1's new friend.
    reader.graph(
        {},
        [&](const GraphNode& node) {
            nodes.push_back(node.person.Id);
            if (nodes.size() == 1) {
                vkf::HistoryRecorder(address).record(
                    "1", at("2026-03-02T00:00:00Z"), 2,
                    {vkf::make_friend(11, "Bob", "Ray"), vkf::make_friend(12, "Eve", "Lee")});
            }
        },
        [&](const GraphEdge& edge) { edges.push_back(edge.source + "-" + edge.target); });
    EXPECT_EQ(nodes, (std::vector<std::string>{"1", "11"}));
    EXPECT_EQ(edges, std::vector<std::string>{"1-11"});
    EXPECT_EQ(run(address, {"list", "1"}),
              "11 Bob Ray https://vk.com/id11\n12 Eve Lee https://vk.com/id12\n");
}

// Names go to the server inside arrays: the signs an array's text gives a meaning to come back as
// they were written, both when a person is new and when a name changes.
TEST_F(PostgresHistory, NamesWithAnArraysSignsComeBackAsWritten) {
    const vkf::test::TempDir dir;
    const std::string file = (dir.path() / "history.sqlite").string();
    const std::vector<std::pair<std::string, std::string>> names{
        {"Jo \"J\"", "{x,y}"}, {"NULL", "null"}, {"", " back\\slash "}, {"\\\"", "\"\\"}, {"a,b", "}{"}};
    const auto night = [&](vkf::HistoryRecorder& recorder, const char* when, const std::string& suffix) {
        TUsers users;
        std::int64_t id = 50;
        for (const auto& [first, last] : names) {
            users.push_back(vkf::make_friend(++id, first + suffix, last + suffix));
        }
        recorder.record("8", *vkf::parse_when(when), static_cast<std::int64_t>(users.size()), users);
    };
    vkf::HistoryRecorder into_sqlite(file);
    vkf::HistoryRecorder into_postgres(address);
    for (const std::string suffix : {"", "\""}) {
        const char* when = suffix.empty() ? "2026-03-01T03:00:00Z" : "2026-03-02T03:00:00Z";
        night(into_sqlite, when, suffix);
        night(into_postgres, when, suffix);
        for (const auto& command :
             std::vector<std::vector<std::string>>{{"list", "8"}, {"changes"}, {"members"}}) {
            SCOPED_TRACE(command.front() + suffix);
            EXPECT_EQ(run(address, command), run(file, command));
        }
        const std::string list = run(address, {"list", "8"});
        for (const auto& [first, last] : names) {
            std::string line = first;
            line.append(suffix).append(" ").append(last).append(suffix);
            EXPECT_NE(list.find(line), std::string::npos) << list;
        }
    }
}

// Each member's list is recorded under a lock keyed by the low half of its id: ids at the ends of
// that half and of the whole range are recorded like any other.
TEST_F(PostgresHistory, MembersAtTheEndsOfTheLocksRangeAreRecorded) {
    const std::vector<std::string> members{"4294967296", "-1", "2147483648", "9223372036854775807",
                                           "-9223372036854775808"};
    {
        vkf::HistoryRecorder recorder(address);
        for (const std::string& member : members) {
            recorder.record(member, *vkf::parse_when("2026-03-01T03:00:00Z"), 1,
                            {vkf::make_friend(5, "Ann", "Lee")});
        }
    }
    EXPECT_EQ(count(address, "SELECT count(DISTINCT member_id) FROM snapshot"),
              static_cast<std::int64_t>(members.size()));
}

// A statement run again is prepared on the server; a pooler that hands each transaction another
// server connection loses it. That transaction is tried again, and the statements go whole from then on.
TEST_F(PostgresHistory, AStatementPreparedAndGoneIsSentWholeInTheNextTransaction) {
    vkf::PostgresDatabase db(address);
    vkf::Statement statement = db.prepare("SELECT ?1::bigint + 1", vkf::Runs::repeatedly);
    for (const std::int64_t value : {1, 2}) {
        statement.bind(1, value);
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.integer(0), value + 1);
        statement.reset();
    }
    db.exec("DEALLOCATE ALL");
    db.begin_write();
    statement.bind(1, 5);
    EXPECT_THROW(statement.step(), vkf::TransactionConflict);
    statement.reset();
    db.rollback();
    for (const std::int64_t value : {6, 7}) {
        db.begin_write();
        statement.bind(1, value);
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.integer(0), value + 1);
        EXPECT_FALSE(statement.step());
        statement.reset();
        db.commit();
    }
}

TEST_F(PostgresHistory, CopyMovesAWholeHistoryIntoAnEmptyOneAndBack) {
    const vkf::test::TempDir dir;
    const std::string file = (dir.path() / "history.sqlite").string();
    const std::string back = (dir.path() / "back" / "history.sqlite").string();
    {
        vkf::HistoryRecorder recorder(file);
        record_nights(recorder);
    }
    const std::string copied =
        "Copied 8 lists of 4 members (10 friendships, 5 people, 2 states); the counts match.\n";
    EXPECT_EQ(run("", {"copy", file, address}), copied);
    EXPECT_EQ(run("", {"copy", address, back}), copied);
    for (const auto& command :
         std::vector<std::vector<std::string>>{{"changes"},
                                               {"members"},
                                               {"list", "--at=2026-03-02T12:00:00Z", "100000001"},
                                               {"graph", "--format=gexf", "--dynamic"},
                                               {"common"}}) {
        SCOPED_TRACE(command.front());
        EXPECT_EQ(run(address, command), run(file, command));
        EXPECT_EQ(run(back, command), run(file, command));
    }
    // A history that holds lists is never written into.
    EXPECT_EQ(run("", {"copy", file, address}),
              "error: The history \"" + address +
                  "\" already holds lists; copy writes into an empty history only.");
    EXPECT_EQ(
        run("", {"copy", address, file}),
        "error: The history \"" + file + "\" already holds lists; copy writes into an empty history only.");
    EXPECT_EQ(count(address, "SELECT count(*) FROM snapshot"), 8);
}

// Copy writes a row a statement, sent in a pipeline whose answers are read every few dozen: a history of
// many more rows than that arrives whole.
TEST_F(PostgresHistory, ACopyOfManyMoreRowsThanAPipelineHoldsArrivesWhole) {
    const vkf::test::TempDir dir;
    const std::string file = (dir.path() / "history.sqlite").string();
    {
        vkf::HistoryRecorder recorder(file);
        TUsers friends;
        for (std::int64_t id = 1; id <= 300; ++id) {
            friends.push_back(vkf::make_friend(id, "Name" + std::to_string(id), "Last"));
        }
        recorder.record("1", *vkf::parse_when("2026-03-01T03:00:00Z"), 300, friends);
        friends.erase(friends.begin(), friends.begin() + 100);
        recorder.record("1", *vkf::parse_when("2026-03-02T03:00:00Z"), 200, friends);
    }
    EXPECT_EQ(run("", {"copy", file, address}),
              "Copied 2 lists of 1 members (300 friendships, 300 people, 0 states); the counts match.\n");
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"changes"}, {"list", "--at=2026-03-01T12:00:00Z", "1"}, {"list", "1"}}) {
        SCOPED_TRACE(command.back());
        EXPECT_EQ(run(address, command), run(file, command));
    }
}

TEST_F(PostgresHistory, TwoRunsRecordingOneMemberAtOnceCountItOnce) {
    constexpr int members = 20;
    std::vector<std::string> failures;
    std::mutex failed;
    std::barrier meet(2);
    const auto recording = [&] {
        try {
            vkf::HistoryRecorder recorder(address);
            for (int member = 1; member <= members; ++member) {
                meet.arrive_and_wait();
                recorder.record(
                    std::to_string(member), *vkf::parse_when("2026-03-01T03:15:00Z"), 2,
                    {vkf::make_friend(1000 + member, "A", "B"), vkf::make_friend(2000, "C", "D")});
            }
        } catch (const std::exception& error) {
            meet.arrive_and_drop();  // the other run goes on alone
            const std::lock_guard lock(failed);
            failures.emplace_back(error.what());
        }
    };
    std::thread first(recording);
    std::thread second(recording);
    first.join();
    second.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(count(address, "SELECT count(*) FROM snapshot"), members);
    EXPECT_EQ(count(address, "SELECT count(*) FROM friendship"), 2 * members);
    EXPECT_EQ(count(address, "SELECT count(*) FROM person"), members + 1);
}

// A person the list brings is new when looked for, and another run writes it before this one does:
// the list is tried again, finds the person there and records its own name for it.
TEST_F(PostgresHistory, APersonAnotherRunWroteMeanwhileIsTakenAsKnownOnTheNextTry) {
    vkf::HistoryRecorder recorder(address);
    recorder.record("5", *vkf::parse_when("2026-03-01T03:15:00Z"), 1, {vkf::make_friend(41, "A", "B")});
    vkf::PostgresDatabase other(address);
    other.exec("BEGIN; INSERT INTO person (id, first_name, last_name) VALUES (42, 'Other', 'Name')");
    std::string failure;
    std::thread recording([&] {
        try {
            recorder.record("6", *vkf::parse_when("2026-03-01T03:16:00Z"), 1,
                            {vkf::make_friend(42, "C", "D")});
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    // The recorder's insert waits for the other run's transaction, which then commits the person.
    const auto someone_waits = [this] {
        return count(address, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") > 0;
    };
    for (int wait = 0; wait < 1000 && !someone_waits(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    other.exec("COMMIT");
    recording.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(run(address, {"list", "6"}), "42 C D https://vk.com/id42\n");
    EXPECT_EQ(count(address, "SELECT count(*) FROM person WHERE id = 42 AND first_name = 'C'"), 1);
}

TEST_F(PostgresHistory, TwoRunsStartingTogetherMigrateOnce) {
    std::vector<std::string> failures;
    std::mutex failed;
    const auto opening = [&] {
        try {
            vkf::HistoryRecorder recorder(address);
        } catch (const std::exception& error) {
            const std::lock_guard lock(failed);
            failures.emplace_back(error.what());
        }
    };
    constexpr int starting = 4;
    std::vector<std::thread> runs;
    runs.reserve(starting);
    for (int i = 0; i < starting; ++i) {
        runs.emplace_back(opening);
    }
    for (auto& run : runs) {
        run.join();
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(count(address, "SELECT count(*) FROM history_layout"), 1);
    EXPECT_EQ(count(address, "SELECT max(version) FROM history_layout"), vkf::postgres_history_version);
}

// A history made before PostgreSQL's own step, its foreign keys and the open friendships' index in
// place, loses them and keeps its rows;
// a list recorded into it then reads as it does over SQLite.
TEST_F(PostgresHistory, AnOlderLayoutIsBroughtUpToDateWithoutForeignKeysOrTheOpenIndex) {
    const auto at = [](const char* when) { return *vkf::parse_when(when); };
    const vkf::test::TempDir dir;
    const std::string file = (dir.path() / "history.sqlite").string();
    {
        vkf::HistoryRecorder recorder(file);
        recorder.record("1", at("2026-03-01T03:00:00Z"), 2,
                        {vkf::make_friend(5, "Ann", "Lee"), vkf::make_friend(6, "Bob", "Kim")});
    }
    {
        // The same first list, as the recorder of layout 2 wrote it.
        vkf::PostgresDatabase db(address);
        db.exec(std::string(vkf::postgres_sql.migrations[0]));
        db.exec(std::string(vkf::postgres_sql.migrations[1]));
        db.set_layout(vkf::history_version);
        db.exec(
            "INSERT INTO snapshot VALUES (1, 1772334000, 1772334000, 2, 2); "
            "INSERT INTO person VALUES (5, 'Ann', 'Lee'), (6, 'Bob', 'Kim'); "
            "INSERT INTO friendship VALUES (1, 1772334000, 5, NULL, 1), (1, 1772334000, 6, NULL, 1)");
    }
    EXPECT_EQ(count(address, "SELECT count(*) FROM pg_constraint WHERE contype = 'f'"), 5);
    EXPECT_EQ(count(address, "SELECT count(*) FROM pg_class WHERE relname = 'friendship_open'"), 1);
    for (const std::string& db : {address, file}) {
        vkf::HistoryRecorder recorder(db);
        recorder.record("1", at("2026-03-02T03:00:00Z"), 2,
                        {vkf::make_friend(5, "Ann", "Lee"), vkf::make_friend(7, "Cy", "Ode")});
    }
    EXPECT_EQ(count(address, "SELECT max(version) FROM history_layout"), vkf::postgres_history_version);
    EXPECT_EQ(count(address, "SELECT count(*) FROM pg_constraint WHERE contype = 'f'"), 0);
    EXPECT_EQ(count(address, "SELECT count(*) FROM pg_class WHERE relname = 'friendship_open'"), 0);
    EXPECT_EQ(count(address, "SELECT count(*) FROM friendship"), 3);
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"changes"}, {"members"}, {"list", "--at=2026-03-01T12:00:00Z", "1"}, {"list", "1"}}) {
        SCOPED_TRACE(command.back());
        EXPECT_EQ(run(address, command), run(file, command));
    }
}

TEST_F(PostgresHistory, ThePasswordIsInNoMessage) {
    const std::string password = "Xq7Zr2Kp9Lm4";
    server->admin("CREATE ROLE analyst LOGIN PASSWORD '" + password + "'");
    const std::size_t name_at = address.find("@/") + 2;
    const std::string database = address.substr(name_at, address.find('?') - name_at);
    server->admin("GRANT ALL ON DATABASE " + database + " TO analyst");
    server->admin("ALTER DATABASE " + database + " OWNER TO analyst");
    const std::string right = server->address(database, "analyst", password);
    const std::string wrong = server->address(database, "analyst", password + "A");

    // The right password opens it, and a message of the history names it without the password.
    vkf::HistoryRecorder recorder(right);
    recorder.record("5", *vkf::parse_when("2026-03-01T03:15:00Z"), 0, {});
    const std::string never = run(right, {"list", "6"});
    EXPECT_EQ(never, "error: No list of 6 is recorded in the history.");

    // A refused login fails at once, libpq's reason quoted, neither password in it.
    try {
        vkf::HistoryRecorder refused(wrong);
        FAIL() << "a wrong password was taken";
    } catch (const vkf::DatabaseError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("password authentication failed for user \"analyst\""), std::string::npos)
            << message;
        EXPECT_NE(message.find("postgresql://analyst:***@/"), std::string::npos) << message;
        EXPECT_EQ(message.find(password), std::string::npos) << message;
    }
    // A password libpq quotes back (an address it cannot read) is masked too.
    try {
        vkf::HistoryReader broken("postgresql://analyst:" + password + "@/" + database + "?host=" +
                                  address.substr(address.find("host=") + 5) + "&sslmode=" + password);
        FAIL() << "a bad sslmode was taken";
    } catch (const vkf::DatabaseError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("sslmode"), std::string::npos) << message;
        EXPECT_EQ(message.find(password), std::string::npos) << message;
    }
}

// A member's writes go to the server together with its COMMIT: the one the server refuses fails
// the list with the server's reason, nothing of that list stays, and the next list goes in.
TEST_F(PostgresHistory, AWriteTheServerRefusesFailsItsListWithTheReasonAndLeavesNothingOfIt) {
    const auto at = [](const char* when) { return *vkf::parse_when(when); };
    vkf::HistoryRecorder recorder(address);
    {
        vkf::PostgresDatabase db(address);
        db.exec("ALTER TABLE friendship ADD CONSTRAINT not_13 CHECK (friend_id <> 13)");
    }
    recorder.record("5", at("2026-03-01T03:15:00Z"), 1, {vkf::make_friend(11, "A", "B")});
    for (const char* member : {"5", "6"}) {
        SCOPED_TRACE(member);
        try {
            recorder.record(member, at("2026-03-02T03:15:00Z"), 2,
                            {vkf::make_friend(12, "C", "D"), vkf::make_friend(13, "E", "F")});
            FAIL() << "a row the server refuses was recorded";
        } catch (const vkf::DatabaseError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("The history \"" + address + "\" could not be used: ERROR: ", 0), 0)
                << message;
            EXPECT_NE(message.find("violates check constraint \"not_13\""), std::string::npos) << message;
        }
    }
    recorder.record("7", at("2026-03-02T03:16:00Z"), 1, {vkf::make_friend(14, "G", "H")});
    EXPECT_EQ(run(address, {"members"}),
              "5 1 2026-03-01T03:15:00Z\n"
              "7 1 2026-03-02T03:16:00Z\n");
    EXPECT_EQ(count(address, "SELECT count(*) FROM person WHERE id IN (12, 13)"), 0);
    EXPECT_EQ(count(address, "SELECT count(*) FROM snapshot"), 2);
}

TEST_F(PostgresHistory, AServerGoneFailsOneListAndTheNextReconnects) {
    vkf::HistoryRecorder recorder(address);
    const auto list = TUsers{vkf::make_friend(11, "A", "B")};
    recorder.record("5", *vkf::parse_when("2026-03-01T03:15:00Z"), 1, list);
    server->restart();
    try {
        recorder.record("6", *vkf::parse_when("2026-03-01T03:16:00Z"), 1, list);
        FAIL() << "a list went into a server that was gone";
    } catch (const vkf::DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("could not be used: "), std::string::npos) << error.what();
    }
    recorder.record("7", *vkf::parse_when("2026-03-01T03:17:00Z"), 1, list);
    EXPECT_EQ(run(address, {"members"}),
              "5 1 2026-03-01T03:15:00Z\n"
              "7 1 2026-03-01T03:17:00Z\n");
}

// The recorder's statements keep one plan a connection, on the connection it starts with and on
// the one it makes after the server went away.
TEST_F(PostgresHistory, ARecordingConnectionKeepsOnePlanPerStatementAcrossReconnects) {
    const std::unique_ptr<vkf::Database> db = vkf::open_history_for_recording(address);
    const auto plan_mode = [&db] {
        vkf::Statement statement = db->prepare("SELECT current_setting('plan_cache_mode')");
        return statement.step() ? std::string(statement.text(0)) : std::string();
    };
    EXPECT_EQ(plan_mode(), "force_generic_plan");
    server->restart();
    EXPECT_THROW((void)plan_mode(), vkf::DatabaseError);
    db->begin_write();
    EXPECT_EQ(plan_mode(), "force_generic_plan");
    db->rollback();
    // A reading command's statements run once each: they are planned for their numbers.
    const std::unique_ptr<vkf::Database> reader = vkf::open_history_for_reading(address);
    vkf::Statement mode = reader->prepare("SELECT current_setting('plan_cache_mode')");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "auto");
}

// A night's first hundred thousand rows bring the planner's figures up to date, from a small
// sample: the recorder's statements need the tables' sizes, and a full sample would cost a first
// night a few per cent. The server's own refresh is kept off here, so the figures are the run's.
TEST_F(PostgresHistory, ANightsFirstHundredThousandRowsRefreshThePlannersFiguresFromASmallSample) {
    vkf::HistoryRecorder recorder(address);
    vkf::PostgresDatabase db(address);
    db.exec(
        "ALTER TABLE person SET (autovacuum_enabled = off); "
        "ALTER TABLE friendship SET (autovacuum_enabled = off)");
    const std::string bounds =
        "SELECT coalesce(max(cardinality(histogram_bounds::text::bigint[])), -1) FROM pg_stats "
        "WHERE tablename = 'person' AND attname = 'id'";
    // Each list a thousand people new to the history and as many friendships.
    constexpr int friends = 1000;
    const auto record = [&recorder](int member) {
        TUsers users;
        for (int f = 0; f < friends; ++f) {
            users.push_back(vkf::make_friend(std::int64_t{member} * friends + f, "A", "B"));
        }
        recorder.record(std::to_string(member), *vkf::parse_when("2026-03-01T03:15:00Z"), friends, users);
    };
    for (int member = 1; member < 50; ++member) {
        record(member);
    }
    EXPECT_EQ(count(address, bounds), -1);
    record(50);
    EXPECT_EQ(count(address, bounds), 11);
    EXPECT_GT(count(address, "SELECT reltuples FROM pg_class WHERE relname = 'friendship'"), 40000);
}

TEST_F(PostgresHistory, AnEmptyDatabaseHoldsNoListAndAPathStaysAFile) {
    EXPECT_EQ(run(address, {"members"}), "error: The history \"" + address + "\" holds no list yet.");
    EXPECT_TRUE(vkf::is_database_address("postgres://host/db"));
    EXPECT_TRUE(vkf::is_database_address("postgresql:///db"));
    EXPECT_FALSE(vkf::is_database_address("postgresql.sqlite"));
    EXPECT_FALSE(vkf::is_database_address("./postgresql://x"));
}

}  // namespace
