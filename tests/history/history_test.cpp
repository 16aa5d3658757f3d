// Recording lists into the history and reading them back: first lists, unchanged lists, friends
// added and removed, names changed, lists at a time, and lists that come out of order.
#include "friends/friend_builder.h"
#include "history/history_copy.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_schema.h"
#include "history/history_time.h"
#include "history/person_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using vkf::HistoryTime;

HistoryTime at(const char* when) {
    return *vkf::parse_when(when);
}

// "First Last": the test's names hold one blank, between the two.
TUser person(std::int64_t id, const std::string& full_name) {
    const auto blank = full_name.find(' ');
    return vkf::make_friend(id, full_name.substr(0, blank), full_name.substr(blank + 1));
}

// The same person as the service lists a deleted or banned account.
TUser marked(std::int64_t id, const std::string& full_name, const char* state) {
    TUser user = person(id, full_name);
    vkf::set_friend_state(user, state);
    return user;
}

TUsers list(const std::map<std::int64_t, std::string>& friends) {
    TUsers users;
    for (const auto& [id, name] : friends) {
        users.push_back(person(id, name));
    }
    return users;
}

std::string text_of(const TUsers& users) {
    std::string text;
    for (const TUser& user : users) {
        text += user.Id + " " + user.FullName + " " + user.ProfileLink + "\n";
    }
    return text;
}

class History : public ::testing::Test {
  protected:
    vkf::test::TempDir dir;
    std::string path = (dir.path() / "history.sqlite").string();

    void record(const char* member, const char* when, const TUsers& users, std::int64_t count = -1) {
        vkf::HistoryRecorder recorder(path);
        recorder.record(member, at(when), count < 0 ? static_cast<std::int64_t>(users.size()) : count, users);
    }

    std::vector<std::string> changes(const char* since = nullptr,
                                     const std::vector<std::int64_t>& members = {}) {
        vkf::HistoryReader reader(path);
        std::vector<std::string> lines;
        std::optional<HistoryTime> from;
        if (since != nullptr) {
            from = at(since);
        }
        reader.changes(from, members, [&lines](const vkf::FriendChange& c) {
            const std::string sign = !c.state.empty() ? " ! " : c.added ? " + " : " - ";
            lines.push_back(vkf::iso_time(c.at) + " " + std::to_string(c.member) + sign + c.person.Id + " " +
                            c.person.FullName + " " + c.person.ProfileLink +
                            (c.state.empty() ? "" : " " + c.state));
        });
        return lines;
    }

    std::string list_at(std::int64_t member, const char* when = nullptr) {
        vkf::HistoryReader reader(path);
        return text_of(reader.list_at(member, when == nullptr ? std::nullopt : std::optional(at(when))));
    }

    // Rows of each table, straight from SQLite.
    std::map<std::string, std::int64_t> rows() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::map<std::string, std::int64_t> counts;
        for (const char* table : {"person", "snapshot", "friendship", "friend_state"}) {
            sqlite3_stmt* statement = nullptr;
            const std::string sql = std::string("SELECT count(*) FROM ") + table;
            EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
            EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
            counts[table] = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return counts;
    }
};

const TUsers first_list = list({{11, "Иван Петров"}, {12, "Мария Смирнова"}, {13, "Алексей Кузнецов"}});

TEST_F(History, AFirstListIsItsMembersStartingPointNotAChange) {
    record("100", "2026-03-01T03:15:00Z", first_list, 7);
    EXPECT_EQ(changes(), std::vector<std::string>{});
    EXPECT_EQ(list_at(100), text_of(first_list));
    vkf::HistoryReader reader(path);
    const auto members = reader.members();
    ASSERT_EQ(members.size(), 1U);
    EXPECT_EQ(members[0].member, 100);
    EXPECT_EQ(members[0].friends, 3);  // the lines of the list, not the service's count of 7
    EXPECT_EQ(vkf::iso_time(members[0].latest), "2026-03-01T03:15:00Z");
    EXPECT_EQ(rows(), (std::map<std::string, std::int64_t>{
                          {"person", 3}, {"snapshot", 1}, {"friendship", 3}, {"friend_state", 0}}));
}

TEST_F(History, AnUnchangedListAddsNoRowsAndMovesTheLatestRead) {
    record("100", "2026-03-01T03:15:00Z", first_list);
    const auto before = rows();
    record("100", "2026-03-02T03:15:00Z", first_list);
    record("100", "2026-03-03T03:15:00Z", first_list);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(changes(), std::vector<std::string>{});
    vkf::HistoryReader reader(path);
    EXPECT_EQ(vkf::iso_time(reader.members().at(0).latest), "2026-03-03T03:15:00Z");

    // The same friends with another count from the service is a new list, though no friend changed.
    record("100", "2026-03-04T03:15:00Z", first_list, 9);
    EXPECT_EQ(rows()["snapshot"], 2);
    EXPECT_EQ(rows()["friendship"], 3);
    EXPECT_EQ(changes(), std::vector<std::string>{});
}

TEST_F(History, AdditionsAndRemovalsAreChangesInOrderOfTimeMemberAndFriend) {
    record("200", "2026-03-01T03:00:00Z", list({{5, "A B"}}));
    record("100", "2026-03-01T03:15:00Z", first_list);
    record("-300", "2026-03-01T03:20:00Z", list({}));
    // Night two: 100 loses 12 and gains 14 and 10; 200 is unchanged; -300 gains its first friend.
    record("100", "2026-03-02T03:15:00Z",
           list({{10, "Zoe Adams"}, {11, "Иван Петров"}, {13, "Алексей Кузнецов"}, {14, "Ольга Иванова"}}));
    record("200", "2026-03-02T03:16:00Z", list({{5, "A B"}}));
    record("-300", "2026-03-02T03:20:00Z", list({{5, "A B"}}));
    // Night three: 12 is back, 10 gone again.
    record(
        "100", "2026-03-03T03:15:00Z",
        list({{11, "Иван Петров"}, {12, "Мария Смирнова"}, {13, "Алексей Кузнецов"}, {14, "Ольга Иванова"}}));

    const std::vector<std::string> all{
        "2026-03-02T03:15:00Z 100 + 10 Zoe Adams https://vk.com/id10",
        "2026-03-02T03:15:00Z 100 - 12 Мария Смирнова https://vk.com/id12",
        "2026-03-02T03:15:00Z 100 + 14 Ольга Иванова https://vk.com/id14",
        "2026-03-02T03:20:00Z -300 + 5 A B https://vk.com/id5",
        "2026-03-03T03:15:00Z 100 - 10 Zoe Adams https://vk.com/id10",
        "2026-03-03T03:15:00Z 100 + 12 Мария Смирнова https://vk.com/id12",
    };
    EXPECT_EQ(changes(), all);
    EXPECT_EQ(changes("2026-03-03"), std::vector<std::string>(all.begin() + 4, all.end()));
    EXPECT_EQ(changes("2026-03-02T03:20:00Z"), std::vector<std::string>(all.begin() + 3, all.end()));
    EXPECT_EQ(changes(nullptr, {-300}), std::vector<std::string>{all[3]});
    EXPECT_EQ(changes("2026-03-04"), std::vector<std::string>{});

    vkf::HistoryReader reader(path);
    try {
        reader.changes(std::nullopt, {100, 400}, [](const vkf::FriendChange&) {});
        ADD_FAILURE() << "a member never recorded was taken";
    } catch (const vkf::NotRecorded& error) {
        EXPECT_STREQ(error.what(), "No list of 400 is recorded in the history.");
    }
}

TEST_F(History, ANameChangeReplacesTheNameAndChangesNoFriendship) {
    record("100", "2026-03-01T03:15:00Z", first_list);
    const auto before = rows();
    // "Мария Смирнова" marries; a name with blanks of its own comes back exactly as it was.
    const TUsers renamed =
        list({{11, "Иван Петров"}, {12, "Мария Анна Кузнецова-Смирнова"}, {13, "Алексей Кузнецов"}});
    record("100", "2026-03-02T03:15:00Z", renamed);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(changes(), std::vector<std::string>{});
    EXPECT_EQ(list_at(100), text_of(renamed));
    // The history keeps the latest name only: the first night's list shows it too.
    EXPECT_EQ(list_at(100, "2026-03-01T03:15:00Z"), text_of(renamed));
}

TEST_F(History, AListAtATimeIsTheOneRecordedLastAtOrBeforeIt) {
    const TUsers second = list({{11, "Иван Петров"}, {13, "Алексей Кузнецов"}, {14, "Ольга Иванова"}});
    const TUsers third = list({{14, "Ольга Иванова"}});
    record("100", "2026-03-01T03:15:00Z", first_list);
    record("100", "2026-03-02T03:15:00Z", second);
    record("100", "2026-03-03T03:15:00Z", second);  // unchanged: the second list still
    record("100", "2026-03-04T03:15:00Z", third);

    struct Case {
        const char* when;
        const TUsers* expected;
    };
    const std::vector<Case> cases{
        {"2026-03-01T03:15:00Z", &first_list}, {"2026-03-01T23:59:59Z", &first_list},
        {"2026-03-02", &first_list},           {"2026-03-02T03:15:00Z", &second},
        {"2026-03-03T12:00:00Z", &second},     {"2026-03-04T03:14:59Z", &second},
        {"2026-03-04T03:15:00Z", &third},      {"2099-01-01", &third},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        EXPECT_EQ(list_at(100, c.when), text_of(*c.expected));
    }
    EXPECT_EQ(list_at(100), text_of(third));

    vkf::HistoryReader reader(path);
    struct Refusal {
        std::int64_t member;
        std::optional<HistoryTime> when;
        const char* message;
    };
    const std::vector<Refusal> refusals{
        {100, at("2026-03-01T03:14:59Z"),
         "No list of 100 is recorded at or before 2026-03-01T03:14:59Z; the first is from "
         "2026-03-01T03:15:00Z."},
        {999, std::nullopt, "No list of 999 is recorded in the history."},
        {999, at("2026-03-02"), "No list of 999 is recorded in the history."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        try {
            (void)reader.list_at(r.member, r.when);
            ADD_FAILURE() << "no refusal";
        } catch (const vkf::NotRecorded& error) {
            EXPECT_STREQ(error.what(), r.message);
        }
    }
}

TEST_F(History, ListsOutOfOrderKeepTheHistorySound) {
    record("100", "2026-03-02T03:15:00Z", first_list);
    // A list read earlier than the one recorded (another run, a clock set back) is left out.
    record("100", "2026-03-01T03:15:00Z", list({{99, "X Y"}}));
    EXPECT_EQ(list_at(100), text_of(first_list));
    EXPECT_EQ(rows()["snapshot"], 1);

    // Two lists within one second: the later one takes the first one's place, as if read alone.
    const TUsers other = list({{11, "Иван Петров"}, {15, "Пётр Первый"}});
    record("100", "2026-03-03T03:15:00Z", other);
    record("100", "2026-03-03T03:15:00Z",
           list({{11, "Иван Петров"}, {12, "Мария Смирнова"}, {16, "Nina O"}}));
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "2026-03-03T03:15:00Z 100 - 13 Алексей Кузнецов https://vk.com/id13",
                             "2026-03-03T03:15:00Z 100 + 16 Nina O https://vk.com/id16",
                         }));
    EXPECT_EQ(list_at(100, "2026-03-02T03:15:00Z"), text_of(first_list));

    // ... and when the first one was the member's first list, so is the later one: no changes.
    record("300", "2026-03-01T00:00:00Z", list({{1, "A B"}, {2, "C D"}}));
    record("300", "2026-03-01T00:00:00Z", list({{2, "C D"}, {3, "E F"}}));
    EXPECT_EQ(changes(nullptr, {300}), std::vector<std::string>{});
    EXPECT_EQ(list_at(300), text_of(list({{2, "C D"}, {3, "E F"}})));

    // A friend listed twice in one reply is kept once.
    TUsers twice = first_list;
    twice.push_back(first_list[0]);
    record("200", "2026-03-01T00:00:00Z", twice);
    EXPECT_EQ(list_at(200), text_of(first_list));
}

TEST_F(History, AFriendDeletedOrBannedIsAStateChangeWithTheNameItHadInUse) {
    // 12 is deleted on night two (the service calls it DELETED), banned on night three, back in
    // use on night four under a new name, which every line shows (as for + and -); 13 comes on
    // night two already banned; 14 leaves while deleted.
    record("100", "2026-03-01T03:00:00Z",
           list({{11, "Иван Петров"}, {12, "Мария Смирнова"}, {14, "Ольга Иванова"}}));
    record("200", "2026-03-01T03:05:00Z", list({{12, "Мария Смирнова"}}));
    record("100", "2026-03-02T03:00:00Z",
           {person(11, "Иван Петров"), marked(12, "DELETED ", "deleted"), marked(13, "Пётр Первый", "banned"),
            marked(14, "DELETED ", "deleted")});
    record("100", "2026-03-03T03:00:00Z",
           {person(11, "Иван Петров"), marked(12, "Мария Смирнова", "banned"),
            marked(13, "Пётр Первый", "banned")});
    record("100", "2026-03-04T03:00:00Z",
           {person(11, "Иван Петров"), person(12, "Мария Кузнецова"), marked(13, "Пётр Первый", "banned")});
    // A list read again the same way adds no state.
    const auto before = rows();
    record("100", "2026-03-05T03:00:00Z",
           {person(11, "Иван Петров"), person(12, "Мария Кузнецова"), marked(13, "Пётр Первый", "banned")});
    EXPECT_EQ(rows(), before);

    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "2026-03-02T03:00:00Z 100 ! 12 Мария Кузнецова https://vk.com/id12 deleted",
                             "2026-03-02T03:00:00Z 100 + 13 Пётр Первый https://vk.com/id13",
                             "2026-03-02T03:00:00Z 100 ! 14 Ольга Иванова https://vk.com/id14 deleted",
                             "2026-03-03T03:00:00Z 100 ! 12 Мария Кузнецова https://vk.com/id12 banned",
                             "2026-03-03T03:00:00Z 100 - 14 Ольга Иванова https://vk.com/id14",
                             "2026-03-04T03:00:00Z 100 ! 12 Мария Кузнецова https://vk.com/id12 active",
                         }));
    EXPECT_EQ(changes("2026-03-04"),
              std::vector<std::string>(
                  {"2026-03-04T03:00:00Z 100 ! 12 Мария Кузнецова https://vk.com/id12 active"}));
    EXPECT_EQ(changes(nullptr, {200}), std::vector<std::string>{});
    // 1 row each for 12 (three states) and 13, 14: the states, not the lists.
    EXPECT_EQ(rows()["friend_state"], 5);
}

TEST_F(History, StatesFollowAFriendWhoLeavesAndComesBackAndListsReplacedInOneSecond) {
    record("100", "2026-03-01T03:00:00Z", {person(11, "Иван Петров"), marked(12, "DELETED ", "deleted")});
    // The first list is where the history starts: a friend deleted there is no change, and its
    // name is the one the service gave.
    EXPECT_EQ(changes(), std::vector<std::string>{});
    EXPECT_EQ(list_at(100), "11 Иван Петров https://vk.com/id11\n12 DELETED  https://vk.com/id12\n");
    record("100", "2026-03-02T03:00:00Z", {person(11, "Иван Петров")});
    // Back in use, and back on the list: an addition, no state change; its name is the new one.
    record("100", "2026-03-03T03:00:00Z", {person(11, "Иван Петров"), person(12, "Мария Смирнова")});
    // Deleted and read again within the same second, in use after all: the second list stands.
    record("100", "2026-03-04T03:00:00Z", {person(11, "Иван Петров"), marked(12, "DELETED ", "deleted")});
    record("100", "2026-03-04T03:00:00Z",
           {marked(11, "Иван Петров", "banned"), person(12, "Мария Смирнова")});
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "2026-03-02T03:00:00Z 100 - 12 Мария Смирнова https://vk.com/id12",
                             "2026-03-03T03:00:00Z 100 + 12 Мария Смирнова https://vk.com/id12",
                             "2026-03-04T03:00:00Z 100 ! 11 Иван Петров https://vk.com/id11 banned",
                         }));
}

TEST_F(History, AFileOfTheFirstLayoutIsReadAsItIsAndBroughtUpToDateByARecording) {
    record("100", "2026-03-01T03:00:00Z", first_list);
    record("100", "2026-03-02T03:00:00Z", list({{11, "Иван Петров"}}));
    // What the previous version wrote: no table of states, layout 1.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP INDEX friend_state_changed; DROP INDEX friend_state_person; DROP TABLE "
                           "friend_state; PRAGMA user_version = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const std::vector<std::string> before = changes();
    EXPECT_EQ(before.size(), 2U);
    EXPECT_EQ(list_at(100), text_of(list({{11, "Иван Петров"}})));

    record("100", "2026-03-03T03:00:00Z", {person(11, "Иван Петров"), marked(12, "DELETED ", "deleted")});
    std::vector<std::string> after = before;
    after.emplace_back("2026-03-03T03:00:00Z 100 + 12 Мария Смирнова https://vk.com/id12");
    EXPECT_EQ(changes(), after);
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(version, 0), vkf::history_version);
    sqlite3_finalize(version);
    sqlite3_close(db);
}

// The record says where the first name ends, so names with blanks of their own, or none at all,
// come back from the history as the service gave them.
TEST_F(History, NamesComeBackAsTheServiceSplitThem) {
    struct Case {
        const char* first;
        const char* last;
    };
    const std::vector<Case> cases{
        {"Иван", "Петров"},
        {"Анна Мария", "Петрова"},
        {"Анна", "Мария Петрова"},
        {"Клуб", ""},
        {"", "Петров"},
        {"", ""},
    };
    TUsers users;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        users.push_back(vkf::make_friend(static_cast<std::int64_t>(i) + 1, cases[i].first, cases[i].last));
    }
    record("100", "2026-03-01T00:00:00Z", users);
    vkf::HistoryReader reader(path);
    const TUsers back = reader.list_at(100, std::nullopt);
    ASSERT_EQ(back.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first + std::string("|") + cases[i].last);
        EXPECT_EQ(vkf::first_name_of(back[i]), cases[i].first);
        EXPECT_EQ(vkf::last_name_of(back[i]), cases[i].last);
        EXPECT_EQ(back[i].FullName, users[i].FullName);
    }
}

// A graph as the reader hands it over: each node as "id member state", each edge as "a-b since".
struct GraphSeen {
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
};

GraphSeen graph_of(vkf::HistoryReader& reader, const vkf::GraphQuery& query,
                   const std::function<void()>& after_first_node = {}) {
    GraphSeen seen;
    reader.graph(
        query,
        [&](const GraphNode& node) {
            seen.nodes.push_back(node.person.Id + (node.member ? " member " : " friend ") + node.state);
            if (seen.nodes.size() == 1 && after_first_node) {
                after_first_node();
            }
        },
        [&](const GraphEdge& edge) {
            seen.edges.push_back(edge.source + "-" + edge.target + " " + edge.since);
        });
    return seen;
}

GraphSeen graph_at(const std::string& path, const char* when) {
    vkf::HistoryReader reader(path);
    return graph_of(reader, {{}, when == nullptr ? std::nullopt : std::optional(at(when)), false});
}

TEST_F(History, AGraphAtATimeMarksAsMembersOnlyThoseWhoseOwnListWasRecordedByThen) {
    record("1", "2026-03-01T00:00:00Z", list({{2, "Member Two"}, {10, "Anna Lee"}}));
    record("2", "2026-03-03T00:00:00Z", list({{1, "Member One"}}));
    EXPECT_EQ(graph_at(path, "2026-03-02T00:00:00Z").nodes,
              (std::vector<std::string>{"1 member active", "2 friend active", "10 friend active"}));
    EXPECT_EQ(graph_at(path, nullptr).nodes,
              (std::vector<std::string>{"1 member active", "2 member active", "10 friend active"}));
}

TEST_F(History, APersonsStateInAGraphIsTheOneTheLatestReadingGaveWhicheverListItCameIn) {
    // 311 and 312 both list 411; 312 reads it deleted on the second night, 311 reads it in use on
    // the third (its list unchanged, no state of its own recorded); 312 reads it deleted again on
    // the fourth.
    record("311", "2026-03-01T00:00:00Z", list({{411, "Ivan Orlov"}}));
    record("312", "2026-03-01T00:00:00Z", list({{411, "Ivan Orlov"}}));
    record("312", "2026-03-02T00:00:00Z", {marked(411, "DELETED ", "deleted")});
    record("311", "2026-03-03T00:00:00Z", list({{411, "Ivan Orlov"}}));
    const std::string active = "411 friend active";
    const std::string deleted = "411 friend deleted";
    EXPECT_EQ(graph_at(path, "2026-03-01T12:00:00Z").nodes.back(), active);
    EXPECT_EQ(graph_at(path, "2026-03-02T12:00:00Z").nodes.back(), deleted);
    EXPECT_EQ(graph_at(path, "2026-03-03T12:00:00Z").nodes.back(), active);
    EXPECT_EQ(graph_at(path, nullptr).nodes.back(), active);
    record("312", "2026-03-04T00:00:00Z", {marked(411, "DELETED ", "deleted")});
    EXPECT_EQ(graph_at(path, nullptr).nodes.back(), deleted);
    EXPECT_EQ(graph_at(path, "2026-03-03T12:00:00Z").nodes.back(), active);
}

TEST_F(History, AFriendshipGoneAndBackIsInAGraphSinceItWasFirstSeen) {
    record("1", "2026-03-01T00:00:00Z", list({{11, "Bob Ray"}, {12, "Eve Lee"}}));
    record("1", "2026-03-02T00:00:00Z", list({{12, "Eve Lee"}}));
    record("1", "2026-03-03T00:00:00Z", list({{11, "Bob Ray"}, {12, "Eve Lee"}}));
    const std::vector<std::string> edges{"1-11 2026-03-01T00:00:00Z", "1-12 2026-03-01T00:00:00Z"};
    EXPECT_EQ(graph_at(path, nullptr).edges, edges);
    EXPECT_EQ(graph_at(path, "2026-03-02T12:00:00Z").edges,
              std::vector<std::string>{"1-12 2026-03-01T00:00:00Z"});
}

TEST_F(History, AGraphReadWhileARunRecordsHoldsTogether) {
    record("1", "2026-03-01T00:00:00Z", list({{11, "Bob Ray"}}));
    vkf::HistoryReader reader(path);
    // The nodes are read; before the edges are, a run records 1's new friend.
    const GraphSeen seen = graph_of(reader, {}, [this] {
        record("1", "2026-03-02T00:00:00Z", list({{11, "Bob Ray"}, {12, "Eve Lee"}}));
    });
    EXPECT_EQ(seen.nodes, (std::vector<std::string>{"1 member active", "11 friend active"}));
    EXPECT_EQ(seen.edges, std::vector<std::string>{"1-11 2026-03-01T00:00:00Z"});
    EXPECT_EQ(graph_at(path, nullptr).edges,
              (std::vector<std::string>{"1-11 2026-03-01T00:00:00Z", "1-12 2026-03-02T00:00:00Z"}));
}

TEST_F(History, ACopyThatFailsLeavesNoHistoryWhereThereWasNone) {
    record("1", "2026-03-01T00:00:00Z", list({{11, "Bob Ray"}}));
    // A friendship whose list is gone: the copy's foreign keys refuse it half way.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM snapshot", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    record("2", "2026-03-01T00:00:00Z", list({{12, "Eve Lee"}}));
    const std::filesystem::path to = dir.path() / "copies" / "copy.sqlite";
    EXPECT_THROW(vkf::copy_history(path, to.string()), vkf::DatabaseError);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(to.string() + suffix)) << suffix;
    }
    // An empty history that was there stays, as it was.
    { vkf::HistoryRecorder made(to.string()); }
    const auto size = std::filesystem::file_size(to);
    EXPECT_THROW(vkf::copy_history(path, to.string()), vkf::DatabaseError);
    ASSERT_TRUE(std::filesystem::exists(to));
    EXPECT_EQ(std::filesystem::file_size(to), size);
}

TEST(HistoryTime, WhenIsADayOrATimeInUtc) {
    struct Case {
        const char* text;
        const char* iso;  // nullptr: refused
    };
    const std::vector<Case> cases{
        {"2026-03-01", "2026-03-01T00:00:00Z"},
        {"2026-03-01T03:15:09Z", "2026-03-01T03:15:09Z"},
        {"2024-02-29", "2024-02-29T00:00:00Z"},
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        {"2026-12-31T23:59:59Z", "2026-12-31T23:59:59Z"},
        {"2026-02-29", nullptr},
        {"2026-13-01", nullptr},
        {"2026-00-10", nullptr},
        {"2026-04-31", nullptr},
        {"2026-03-01T24:00:00Z", nullptr},
        {"2026-03-01T23:60:00Z", nullptr},
        {"2026-03-01T23:59:60Z", nullptr},
        {"2026-03-01T03:15:09", nullptr},
        {"2026-03-01T03:15:09+00:00", nullptr},
        {"2026-03-01 03:15:09Z", nullptr},
        {"2026-03-01T03:15Z", nullptr},
        {"2026-3-1", nullptr},
        {"26-03-01", nullptr},
        {"+026-03-01", nullptr},
        {"2026-03-0a", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto when = vkf::parse_when(c.text);
        if (c.iso == nullptr) {
            EXPECT_EQ(when, std::nullopt);
        } else {
            ASSERT_NE(when, std::nullopt);
            EXPECT_EQ(vkf::iso_time(*when), c.iso);
        }
    }
    EXPECT_EQ(vkf::parse_when("1970-01-02T00:00:01Z")->time_since_epoch().count(), 86401);
}

}  // namespace
