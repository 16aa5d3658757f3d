// The history file: made private, refused untouched when it is not a vkfriends history, never
// changed by reading.
#include "history/history_file.h"

#include "friends/friend_builder.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_schema.h"
#include "history/history_time.h"
#include "history/person_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An SQLite database made by another program: `sql` run on a new file.
void make_database(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

std::string refusal(const std::function<void()>& open) {
    try {
        open();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no refusal)";
}

TEST(HistoryFile, ANewHistoryIsPrivateInAPrivateFolder) {
    const vkf::test::TempDir dir;
    const fs::path path = dir.path() / "data" / "vkfriends" / "history.sqlite";
    const mode_t old_mask = umask(022);
    {
        vkf::HistoryRecorder recorder(path.string());
        recorder.record("1", *vkf::parse_when("2026-03-01"), 0, {});
    }
    umask(old_mask);
    EXPECT_EQ(mode_of(path), 0600U);
    EXPECT_EQ(mode_of(path.parent_path()), 0700U);
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700U);

    // Its header says what it is, for this program and for file(1).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const auto& [pragma, value] :
         std::vector<std::pair<std::string, std::int64_t>>{{"application_id", vkf::history_application_id},
                                                           {"user_version", vkf::history_version},
                                                           {"integrity_check", -1}}) {
        SCOPED_TRACE(pragma);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        if (value >= 0) {
            EXPECT_EQ(sqlite3_column_int64(statement, 0), value);
        } else {
            EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok");
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

TEST(HistoryFile, TheDefaultLiesUnderTheUsersDataFolder) {
    // GLib reads XDG_DATA_HOME once per process; this test only checks the name's tail.
    EXPECT_TRUE(vkf::default_history_path().ends_with("/vkfriends/history.sqlite"))
        << vkf::default_history_path();
}

TEST(HistoryFile, AnythingButAVkfriendsHistoryIsRefusedAndLeftAsItWas) {
    const vkf::test::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string why;  // after "<path>" is not a vkfriends history: / The history "<path>"
    };
    const std::vector<Case> cases{
        {"friends.txt", [](const fs::path& p) { write_file(p, "11 Иван Петров https://vk.com/id11\n"); },
         "is not a vkfriends history: it is not an SQLite database."},
        {"short", [](const fs::path& p) { write_file(p, std::string("SQLite format 3\0", 16)); },
         "is not a vkfriends history: it is not an SQLite database."},
        {"other.sqlite",
         [](const fs::path& p) { make_database(p, "CREATE TABLE t (x); INSERT INTO t VALUES (1);"); },
         "is not a vkfriends history: it is another program's SQLite database."},
        {"other-wal.sqlite",
         [](const fs::path& p) {
             make_database(p, "PRAGMA application_id = 1234; PRAGMA journal_mode = WAL; CREATE TABLE t (x);");
         },
         "is not a vkfriends history: it is another program's SQLite database."},
        {"newer.sqlite",
         [](const fs::path& p) {
             make_database(p, "PRAGMA application_id = " + std::to_string(vkf::history_application_id) +
                                  "; PRAGMA user_version = " + std::to_string(vkf::history_version + 1) +
                                  "; CREATE TABLE future (x);");
         },
         "was written by a newer vkfriends (history layout " + std::to_string(vkf::history_version + 1) +
             "; this version knows up to " + std::to_string(vkf::history_version) + ")."},
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         "is not a vkfriends history: it is not a regular file."},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "is not a vkfriends history: it is not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        c.make(path);
        const std::string before = fs::is_regular_file(path) ? bytes_of(path) : "";
        const std::string expected = std::string(c.why).starts_with("is not")
                                         ? "\"" + path.string() + "\" " + c.why
                                         : "The history \"" + path.string() + "\" " + c.why;
        EXPECT_EQ(refusal([&] { vkf::HistoryRecorder recorder(path.string()); }), expected);
        EXPECT_EQ(refusal([&] { vkf::HistoryReader reader(path.string()); }), expected);
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(bytes_of(path), before);
        }
        // Nothing was left beside it either: no journal, no log.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            if (std::string(c.name) != "other-wal.sqlite") {
                EXPECT_FALSE(fs::exists(path.string() + suffix)) << suffix;
            }
        }
    }
}

TEST(HistoryFile, ReadingNeedsAHistoryAndNeverChangesIt) {
    const vkf::test::TempDir dir;
    const fs::path path = dir.path() / "history.sqlite";
    EXPECT_EQ(refusal([&] { vkf::HistoryReader reader(path.string()); }),
              "Cannot open the history \"" + path.string() + "\": No such file or directory.");
    EXPECT_FALSE(fs::exists(path));
    write_file(path, "");
    EXPECT_EQ(refusal([&] { vkf::HistoryReader reader(path.string()); }),
              "\"" + path.string() + "\" is not a vkfriends history: it is empty.");
    fs::remove(path);

    {
        vkf::HistoryRecorder recorder(path.string());
        recorder.record("1", *vkf::parse_when("2026-03-01"), 1, {vkf::make_friend(2, "A", "B")});
    }
    const std::string before = bytes_of(path);
    {
        vkf::HistoryReader reader(path.string());
        (void)reader.members();
        (void)reader.list_at(1, std::nullopt);
        reader.changes(std::nullopt, {}, [](const vkf::FriendChange&) {});
    }
    EXPECT_EQ(bytes_of(path), before);
    // Nor was anything left beside it: the log and its index go with the reader. (The recorder
    // leaves them for readers who may not write; a history an older version recorded has none.)
    for (const char* suffix : {"-wal", "-shm"}) {
        EXPECT_TRUE(fs::exists(path.string() + suffix)) << suffix;
        fs::remove(path.string() + suffix);
    }
    {
        vkf::HistoryReader reader(path.string());
        (void)reader.members();
    }
    EXPECT_EQ(bytes_of(path), before);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        EXPECT_FALSE(fs::exists(path.string() + suffix)) << suffix;
    }
    // A run recording at the same time keeps its log; the reader reads what it committed.
    {
        vkf::HistoryRecorder recorder(path.string());
        recorder.record("3", *vkf::parse_when("2026-03-02"), 1, {vkf::make_friend(2, "A", "B")});
        vkf::HistoryReader reader(path.string());
        EXPECT_EQ(reader.members().size(), 2U);
    }

    // A file the user may not read is refused with the system's reason (root reads anything).
    if (geteuid() != 0) {
        fs::permissions(path, fs::perms::none);
        EXPECT_EQ(refusal([&] { vkf::HistoryReader reader(path.string()); }),
                  "Cannot open the history \"" + path.string() + "\": Permission denied.");
    }
}

// One list that cannot be written (a full disk, here a trigger that fails as one) fails that
// member alone, with its own reason; the next members are recorded, and so is the same member
// once there is room. Each write of a list fails at another statement.
TEST(HistoryFile, OneFailedWriteLeavesTheRecordingOfTheRestAsItWas) {
    struct Write {
        const char* on;
        const char* when;  // member 2's rows alone
    };
    const std::vector<Write> failing_writes{
        {"BEFORE INSERT ON snapshot", "NEW.member_id = 2"},
        {"BEFORE INSERT ON friendship", "NEW.member_id = 2"},
        {"BEFORE UPDATE ON friendship", "NEW.member_id = 2"},
        {"BEFORE INSERT ON person", "NEW.id IN (21, 22)"},
        {"BEFORE INSERT ON friend_state", "NEW.member_id = 2"},
    };
    for (const Write& write : failing_writes) {
        SCOPED_TRACE(write.on);
        const vkf::test::TempDir dir;
        const fs::path path = dir.path() / "history.sqlite";
        const auto day = [](const char* when) { return *vkf::parse_when(when); };
        const auto deleted = [](std::int64_t id) {
            TUser user = vkf::make_friend(id, "DELETED", "");
            vkf::set_friend_state(user, "deleted");
            return user;
        };
        vkf::HistoryRecorder recorder(path.string());
        recorder.record("2", day("2026-03-01"), 1, {vkf::make_friend(20, "A", "B")});
        make_database(path, "CREATE TRIGGER full " + std::string(write.on) + " WHEN " + write.when +
                                " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
        const TUsers next{vkf::make_friend(22, "C", "D"), deleted(21)};
        const std::string full =
            "The history \"" + path.string() + "\" could not be used: database or disk is full.";
        EXPECT_EQ(refusal([&] { recorder.record("2", day("2026-03-02"), 2, next); }), full);
        EXPECT_EQ(refusal([&] { recorder.record("2", day("2026-03-03"), 2, next); }), full);
        // Member 3's lists are written by the same statements.
        EXPECT_EQ(
            refusal([&] { recorder.record("3", day("2026-03-03"), 2, {vkf::make_friend(30, "E", "F")}); }),
            "(no refusal)");
        EXPECT_EQ(refusal([&] { recorder.record("3", day("2026-03-04"), 2, {deleted(31)}); }),
                  "(no refusal)");
        make_database(path, "DROP TRIGGER full;");
        EXPECT_EQ(refusal([&] { recorder.record("2", day("2026-03-04"), 2, next); }), "(no refusal)");
        vkf::HistoryReader reader(path.string());
        EXPECT_EQ(reader.list_at(2, std::nullopt).size(), 2U);
        EXPECT_EQ(reader.list_at(3, std::nullopt).size(), 1U);
    }
}

// A history the run cannot write stops it before anything is sent, as a folder it cannot write does.
// What a user finds when the history is not theirs to write: "" when all is as it should be, else
// what was not.
std::string unwritable_history_problem(const fs::path& path) {
    {
        vkf::HistoryRecorder recorder(path.string());
        recorder.record("1", *vkf::parse_when("2026-03-01"), 1, {vkf::make_friend(2, "A", "B")});
    }
    fs::permissions(path, fs::perms::owner_read);
    const std::string before = bytes_of(path);
    const std::string refused = refusal([&] { vkf::HistoryRecorder recorder(path.string()); });
    const std::string expected = "Cannot write the history \"" + path.string() + "\": Permission denied.";
    if (refused != expected) {
        return "refused with [" + refused + "], not [" + expected + "]";
    }
    if (bytes_of(path) != before) {
        return "the refused history changed";
    }
    // Reading it is another matter.
    vkf::HistoryReader reader(path.string());
    return reader.members().size() == 1 ? "" : "the history could not be read back";
}

constexpr uid_t nobody = 65534;

// Root writes any file: as root the check runs in a child that has become nobody.
std::string as_nobody(const std::function<std::string()>& check) {
    std::array<int, 2> pipe_ends{};
    if (::pipe(pipe_ends.data()) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string problem = "could not become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
            ::setresuid(nobody, nobody, nobody) == 0) {
            try {
                problem = check();
            } catch (const std::exception& error) {
                problem = error.what();
            }
        }
        if (::write(pipe_ends[1], problem.data(), problem.size()) < 0) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string problem;
    std::array<char, 512> buffer{};
    for (ssize_t n = 0; (n = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) {
        problem.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the check as nobody ended without a word: " + problem;
    }
    return problem;
}

TEST(HistoryFile, AHistoryThatCannotBeWrittenIsRefusedAtTheStart) {
    const vkf::test::TempDir dir;
    const fs::path path = dir.path() / "history.sqlite";
    const auto check = [&] { return unwritable_history_problem(path); };
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
        EXPECT_EQ(as_nobody(check), "");
    } else {
        EXPECT_EQ(check(), "");
    }
}

// A history shared with users who may only read it: its folder and its files readable by all, none
// of them theirs. SQLite reads it only with its log and the log's index beside it, which the last
// run out leaves there.
TEST(HistoryFile, AUserWhoMayOnlyReadAHistoryReadsItOrIsToldWhatIsMissing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a history of another user's takes root to make";
    }
    const vkf::test::TempDir dir;
    const fs::path folder = dir.path() / "shared";
    const fs::path path = folder / "history.sqlite";
    const std::string wal = path.string() + "-wal";
    const std::string shm = path.string() + "-shm";
    const auto record = [&](const char* member) {
        vkf::HistoryRecorder recorder(path.string());
        recorder.record(member, *vkf::parse_when("2026-03-01"), 1, {vkf::make_friend(2, "A", "B")});
    };
    record("1");
    record("3");
    constexpr auto for_all = static_cast<fs::perms>(0644);
    for (const fs::path& shared : {dir.path(), folder}) {
        fs::permissions(shared, static_cast<fs::perms>(0755));
    }
    for (const std::string& file : {path.string(), wal, shm}) {
        ASSERT_TRUE(fs::exists(file)) << file;
        fs::permissions(file, for_all);
    }
    EXPECT_EQ(fs::file_size(wal), 0U) << "the log is emptied when the last run closes it";
    const auto members = [&] {
        vkf::HistoryReader reader(path.string());
        return std::to_string(reader.members().size()) + " members";
    };
    EXPECT_EQ(as_nobody(members), "2 members");

    const std::string failure =
        "The history \"" + path.string() +
        "\" could not be read: this user may only read it, and its write-ahead log \"";
    const std::string see = "; see \"A history shared with other users\" in TROUBLESHOOTING.";
    // As a history recorded by an older version is: its log went with the last run.
    fs::remove(wal);
    fs::remove(shm);
    EXPECT_EQ(as_nobody(members), failure + wal + "\" is missing" + see);
    // The next run leaves the log again, with the history's own permissions.
    record("4");
    EXPECT_EQ(as_nobody(members), "3 members");
    // A log made while the history was private stays private when only the history is shared.
    fs::permissions(shm, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(as_nobody(members), failure + shm + "\" may not be read by this user" + see);
}

TEST(HistoryFile, AnEmptyFileBecomesAHistory) {
    // What `touch` leaves, or a run killed between making the file and its first commit.
    const vkf::test::TempDir dir;
    const fs::path path = dir.path() / "history.sqlite";
    write_file(path, "");
    {
        vkf::HistoryRecorder recorder(path.string());
        recorder.record("1", *vkf::parse_when("2026-03-01"), 0, {});
    }
    vkf::HistoryReader reader(path.string());
    EXPECT_EQ(reader.members().size(), 1U);
}

}  // namespace
