// The report's reading: the period and its nights, each member's counts with the nights its list was
// not read, the changes and their bounds, the network at the end with its bound, the shared audience,
// and the questions the history has no answer to.
#include "history/history_report.h"

#include "friends/friend_builder.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_time.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vkf::HistoryTime;
using Nights = std::vector<std::optional<std::int64_t>>;

// The result is dereferenced unchecked, so the text must be one that parse_when accepts: a day,
// meaning its midnight in UTC, or a full time ending in Z.
HistoryTime at(const char* when) {
    return *vkf::parse_when(when);
}

// The id doubles as the last name, so an expected "Friend 12" shows which person a name came from.
TUser named(std::int64_t id) {
    return vkf::make_friend(id, "Friend", std::to_string(id));
}

// Has the placeholder name on purpose: the report is expected to go on showing "Friend 12", the
// name from the earlier reading, with the state beside it.
TUser deleted(std::int64_t id) {
    TUser user = vkf::make_friend(id, "DELETED", "");
    vkf::set_friend_state(user, "deleted");
    return user;
}

// Four nights. 1 lists 2, 10, 11 and 12; 12 is deleted the second night, 11 leaves and 16 comes the
// third; 1 is not read the fourth. 2 lists 1, 10 and 13, is not read the second night, gains 14 the
// third, is not read the fourth. 3 lists 10 and 14, gains 15 the second night, then reads the same.
// 4 is recorded from the fourth night on, with 10 alone.
class HistoryReport : public ::testing::Test {
  protected:
    void SetUp() override {
        vkf::HistoryRecorder recorder(path);
        // Passes the list's own size as the count, so the two agree in each reading of this
        // fixture.
        const auto record = [&recorder](const char* member, const char* when, const TUsers& users) {
            recorder.record(member, at(when), static_cast<std::int64_t>(users.size()), users);
        };
        record("1", "2026-03-01T03:00:00Z", {named(2), named(10), named(11), named(12)});
        record("2", "2026-03-01T03:00:00Z", {named(1), named(10), named(13)});
        record("3", "2026-03-01T03:00:00Z", {named(10), named(14)});
        record("1", "2026-03-02T03:00:00Z", {named(2), named(10), named(11), deleted(12)});
        record("3", "2026-03-02T03:00:00Z", {named(10), named(14), named(15)});
        // 12 stays on the list as deleted, so it still counts towards the size: 2, 10, 12 and 16
        // make 4.
        record("1", "2026-03-03T03:00:00Z", {named(2), named(10), deleted(12), named(16)});
        record("2", "2026-03-03T03:00:00Z", {named(1), named(10), named(13), named(14)});
        record("3", "2026-03-03T03:00:00Z", {named(10), named(14), named(15)});
        // The same list as the night before: it fills a night in the counts but adds no change.
        record("3", "2026-03-04T03:00:00Z", {named(10), named(14), named(15)});
        record("4", "2026-03-04T03:00:00Z", {named(10)});
    }

    // Opens the file anew for each report; the recorder of SetUp is closed by then.
    vkf::HistoryReport read(const vkf::ReportQuery& query = {}) {
        vkf::HistoryReader reader(path);
        return reader.report(query);
    }

    // Catches NotRecorded alone, so an error of another type escapes and fails the test instead of
    // passing as an answer.
    std::string problem(const vkf::ReportQuery& query) {
        try {
            (void)read(query);
        } catch (const vkf::NotRecorded& error) {
            return error.what();
        }
        return "no error";
    }

    // Must stay above path, which is built from it.
    vkf::test::TempDir dir;
    std::string path = (dir.path() / "history.sqlite").string();
};

// Writes each person as the id, an "m" for a member, and the number of lists they are on: "2m/1"
// is member 2 on one list, "10/4" is person 10 on four.
std::vector<std::string> ids_of(const vkf::ReportNetwork& network) {
    std::vector<std::string> ids;
    for (const vkf::NetworkPerson& person : network.people) {
        ids.push_back(person.person.Id + (person.member ? "m" : "") + "/" + std::to_string(person.lists));
    }
    return ids;
}

// Flattens the changes into lines, member by member: " + " for joined, " - " for left and " ! "
// for the remaining kind, which the tests meet as a deactivation. A state is added only when it is
// set.
std::vector<std::string> changes_of(const vkf::HistoryReport& report) {
    std::vector<std::string> lines;
    for (const vkf::MemberChanges& changes : report.changes) {
        for (const vkf::ReportChange& change : changes.shown) {
            const char* sign = change.kind == vkf::ChangeKind::joined ? " + "
                               : change.kind == vkf::ChangeKind::left ? " - "
                                                                      : " ! ";
            // changes.member is an index into report.members, not a member id; at() throws if it
            // is out of range.
            lines.push_back(vkf::iso_time(change.at) + " " + report.members.at(changes.member).person.Id +
                            sign + change.person.Id + " " + change.person.FullName +
                            (change.state.empty() ? "" : " " + change.state));
        }
        // Changes held back by the limit appear as one closing line for that member.
        if (changes.more > 0) {
            lines.push_back("and " + std::to_string(changes.more) + " more");
        }
    }
    return lines;
}

TEST_F(HistoryReport, TheWholeHistoryNightByNightWithTheNightsAListWasNotRead) {
    // With an empty query the period runs from the first reading of the history to the last.
    const vkf::HistoryReport report = read();
    EXPECT_EQ(report.since, at("2026-03-01T03:00:00Z"));
    EXPECT_EQ(report.until, at("2026-03-04T03:00:00Z"));
    // Nights are given as midnights, one for each day, while since and until above keep the time
    // of the reading.
    EXPECT_EQ(report.nights, (std::vector<HistoryTime>{at("2026-03-01"), at("2026-03-02"), at("2026-03-03"),
                                                       at("2026-03-04")}));
    ASSERT_EQ(report.members.size(), 4U);
    struct Expected {
        const char* name;
        std::int64_t start, end, gained, lost, deactivated;
        Nights nights;
    };
    // An unset night means the list was not read, which is different from a list of size 0. Member
    // 1 goes from 4 to 4 by losing 11 and gaining 16; the deletion of 12 is counted apart. Member
    // 2 ends at 4, the size read on the third night, because the fourth has no reading.
    const std::vector<Expected> expected{
        {"Friend 1", 4, 4, 1, 1, 1, {4, 4, 4, std::nullopt}},
        {"Friend 2", 3, 4, 1, 0, 0, {3, std::nullopt, 4, std::nullopt}},
        {"", 2, 3, 1, 0, 0, {2, 3, 3, 3}},  // no list names 3
        {"", 1, 1, 0, 0, 0, {std::nullopt, std::nullopt, std::nullopt, 1}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const vkf::MemberCounts& member = report.members[i];
        EXPECT_EQ(member.id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(member.person.Id, std::to_string(i + 1));
        // A member's name comes from the lists of the others: 2 lists 1 and 1 lists 2, while 3 and
        // 4 are on no list and have none.
        EXPECT_EQ(member.person.FullName, expected[i].name);
        EXPECT_EQ(member.start, expected[i].start);
        EXPECT_EQ(member.end, expected[i].end);
        EXPECT_EQ(member.gained, expected[i].gained);
        EXPECT_EQ(member.lost, expected[i].lost);
        EXPECT_EQ(member.deactivated, expected[i].deactivated);
        EXPECT_EQ(member.nights, expected[i].nights);
    }
    // Counts distinct people. The last lists hold 4, 4, 3 and 1 entries, but 10 is on four of them
    // and 14 on two, which leaves 1, 2, 10, 12, 13, 14, 15 and 16.
    EXPECT_EQ(report.people_at_end, 8);
    EXPECT_EQ(report.gained, 3);
    EXPECT_EQ(report.lost, 1);
    EXPECT_EQ(report.deactivated, 1);
    // Changes are grouped by member before time, so the last line is older than the one above it.
    // Within one reading of member 1, the gain of 16 comes before the loss of 11.
    EXPECT_EQ(changes_of(report), (std::vector<std::string>{
                                      "2026-03-02T03:00:00Z 1 ! 12 Friend 12 deleted",
                                      "2026-03-03T03:00:00Z 1 + 16 Friend 16",
                                      "2026-03-03T03:00:00Z 1 - 11 Friend 11",
                                      "2026-03-03T03:00:00Z 2 + 14 Friend 14",
                                      "2026-03-02T03:00:00Z 3 + 15 Friend 15",
                                  }));
}

TEST_F(HistoryReport, TheNetworkAtTheEndHoldsTheMembersAndThePeopleOnKListsWithTheFriendshipsAmongThem) {
    const vkf::HistoryReport report = read();
    // Members come first and are drawn even when they are on no list, like 3 and 4. Others need
    // two lists here: 14 is on those of 2 and 3, while 16 is only on that of 1.
    EXPECT_EQ(ids_of(report.network),
              (std::vector<std::string>{"1m/1", "2m/1", "3m/0", "4m/0", "10/4", "14/2"}));
    // The pairs are positions in people, not ids: 0 to 3 are the members, 4 is person 10 and 5 is
    // person 14, so {1, 5} joins 2 and 14. Members 1 and 2 list each other, yet their friendship
    // appears once.
    EXPECT_EQ(report.network.friendships,
              (std::vector<NodePair>{{0, 1}, {0, 4}, {1, 4}, {1, 5}, {2, 4}, {2, 5}, {3, 4}}));
    // People below the list threshold, such as 12 and 13, do not count as left out.
    EXPECT_EQ(report.network.left_out, 0U);
    EXPECT_EQ(report.network.people[4].person.FullName, "Friend 10");
    ASSERT_EQ(report.shared.size(), 2U);
    EXPECT_EQ(report.shared[0].person.FullName, "Friend 10");
    EXPECT_EQ(report.shared[0].members, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(report.shared[1].person.Id, "14");
    EXPECT_EQ(report.shared[1].members, (std::vector<std::int64_t>{2, 3}));

    vkf::ReportQuery three;
    // 14 is on two lists and drops out of both the drawing and the shared audience; 10, on four,
    // stays.
    three.least = 3;
    const vkf::HistoryReport fewer = read(three);
    EXPECT_EQ(ids_of(fewer.network), (std::vector<std::string>{"1m/1", "2m/1", "3m/0", "4m/0", "10/4"}));
    EXPECT_EQ(fewer.least, 3U);
    ASSERT_EQ(fewer.shared.size(), 1U);
    EXPECT_EQ(fewer.shared[0].person.Id, "10");
}

TEST_F(HistoryReport, ThePeriodGivenSetsTheStartTheEndTheNightsAndTheChanges) {
    vkf::ReportQuery from_second;
    // Midnight lies between the first two readings, so the starting sizes come from the first
    // night although that night is outside the period.
    from_second.since = at("2026-03-02");
    const vkf::HistoryReport later = read(from_second);
    EXPECT_EQ(later.nights, (std::vector<HistoryTime>{at("2026-03-02"), at("2026-03-03"), at("2026-03-04")}));
    ASSERT_EQ(later.members.size(), 4U);
    EXPECT_EQ(later.members[0].start, 4);
    EXPECT_EQ(later.members[1].start, 3);  // its list as it stood then, read the night before
    EXPECT_EQ(later.members[1].nights, (Nights{std::nullopt, 4, std::nullopt}));
    EXPECT_EQ(later.members[3].start, 1);  // its first list, later in the period

    vkf::ReportQuery to_second;
    // Noon lies between the second and the third reading; the report keeps this bound as its end
    // instead of the last reading before it.
    to_second.until = at("2026-03-02T12:00:00Z");
    const vkf::HistoryReport earlier = read(to_second);
    EXPECT_EQ(earlier.until, at("2026-03-02T12:00:00Z"));
    EXPECT_EQ(earlier.nights, (std::vector<HistoryTime>{at("2026-03-01"), at("2026-03-02")}));
    ASSERT_EQ(earlier.members.size(), 3U);  // 4 is not recorded yet
    EXPECT_EQ(earlier.members[1].end, 3);
    EXPECT_EQ(earlier.members[2].nights, (Nights{2, 3}));
    // The lists then hold 2, 10, 11, 12; 1, 10, 13; and 10, 14, 15, which is eight different
    // people.
    EXPECT_EQ(earlier.people_at_end, 8);
    EXPECT_EQ(changes_of(earlier), (std::vector<std::string>{"2026-03-02T03:00:00Z 1 ! 12 Friend 12 deleted",
                                                             "2026-03-02T03:00:00Z 3 + 15 Friend 15"}));
    // 14 is only on the list of 3 at this point, since 2 gains it on the third night, so it is not
    // drawn.
    EXPECT_EQ(ids_of(earlier.network), (std::vector<std::string>{"1m/1", "2m/1", "3m/0", "10/3"}));

    // The changes at the start itself are in its lists already.
    vkf::ReportQuery at_third;
    // Equal to the time of the third reading: changes at exactly since are left out, and the
    // fourth night brings none.
    at_third.since = at("2026-03-03T03:00:00Z");
    EXPECT_TRUE(changes_of(read(at_third)).empty());
}

TEST_F(HistoryReport, MembersGivenBoundsAndASingleMember) {
    vkf::ReportQuery one;
    // Lists are counted among the chosen members only. With 3 alone, 10 is on one list instead of
    // four, so nobody is shared and only the member is drawn.
    one.members = {3};
    const vkf::HistoryReport alone = read(one);
    ASSERT_EQ(alone.members.size(), 1U);
    EXPECT_EQ(alone.members[0].id, 3);
    EXPECT_EQ(alone.since, at("2026-03-01T03:00:00Z"));
    EXPECT_EQ(alone.until, at("2026-03-04T03:00:00Z"));
    EXPECT_EQ(alone.people_at_end, 3);
    EXPECT_EQ(ids_of(alone.network), std::vector<std::string>{"3m/0"});
    EXPECT_TRUE(alone.network.friendships.empty());
    EXPECT_TRUE(alone.shared.empty());
    EXPECT_EQ(changes_of(alone), std::vector<std::string>{"2026-03-02T03:00:00Z 3 + 15 Friend 15"});

    vkf::ReportQuery bounded;
    // The limit counts members too: of the six people drawn without it, 1, 2 and 3 stay and 4, 10
    // and 14 are left out. Friendships with those go as well, which leaves only the pair of 1 and
    // 2.
    bounded.most_drawn = 3;
    bounded.most_shared = 1;
    // Applies to each member separately: 1 has three changes and shows one with "and 2 more",
    // while 2 and 3 have one each and need no such line.
    bounded.changes_shown = 1;
    const vkf::HistoryReport cut = read(bounded);
    EXPECT_EQ(ids_of(cut.network), (std::vector<std::string>{"1m/1", "2m/1", "3m/0"}));
    EXPECT_EQ(cut.network.left_out, 3U);
    EXPECT_EQ(cut.network.friendships, (std::vector<NodePair>{{0, 1}}));
    ASSERT_EQ(cut.shared.size(), 1U);
    EXPECT_EQ(changes_of(cut),
              (std::vector<std::string>{"2026-03-02T03:00:00Z 1 ! 12 Friend 12 deleted", "and 2 more",
                                        "2026-03-03T03:00:00Z 2 + 14 Friend 14",
                                        "2026-03-02T03:00:00Z 3 + 15 Friend 15"}));
    EXPECT_EQ(cut.members[0].gained, 1);  // counted whole
    EXPECT_EQ(cut.members[0].lost, 1);
}

TEST_F(HistoryReport, QuestionsTheHistoryHasNoAnswerTo) {
    vkf::ReportQuery never;
    // One unknown member fails the whole query, even though 3 is recorded, and the message names
    // the unknown one.
    never.members = {3, 9};
    EXPECT_EQ(problem(never), "No list of 9 is recorded in the history.");
    vkf::ReportQuery not_yet;
    not_yet.members = {4};
    // 4 is recorded, but only from the fourth night, so the message gives the time of its first
    // list.
    not_yet.until = at("2026-03-02");
    EXPECT_EQ(problem(not_yet),
              "No list of 4 is recorded at or before 2026-03-02T00:00:00Z; the first is from "
              "2026-03-04T03:00:00Z.");
    vkf::ReportQuery before;
    // With no members chosen, the message speaks of the history as a whole and names no id.
    before.until = at("2026-02-01");
    EXPECT_EQ(
        problem(before),
        "No list is recorded at or before 2026-02-01T00:00:00Z; the first is from 2026-03-01T03:00:00Z.");
    vkf::ReportQuery after;
    // The opposite end: the period starts after the last reading, so the message gives the latest
    // one.
    after.since = at("2026-04-01");
    EXPECT_EQ(
        problem(after),
        "No list was read at or after 2026-04-01T00:00:00Z; the latest was read at 2026-03-04T03:00:00Z.");

    // Opening a recorder is enough to make a valid history without lists, and the inner scope
    // closes it before the reader opens the file.
    const std::string empty = (dir.path() / "empty.sqlite").string();
    { vkf::HistoryRecorder opened(empty); }
    vkf::HistoryReader reader(empty);
    try {
        (void)reader.report({});
        // Reached only if report returns; without it a missing error would pass unnoticed.
        ADD_FAILURE() << "an empty history gave a report";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "The history \"" + empty + "\" holds no list yet.");
    }
}

}  // namespace

namespace {

// 311 and 312 both list 411; 312 reads it deleted on the second night, 311 reads it in use on the
// third (its list unchanged): at the end of the period 411 is in use, as `graph` says.
TEST(HistoryReportStates, APersonsStateIsTheOneTheLatestReadingGaveWhicheverListItCameIn) {
    const vkf::test::TempDir dir;
    const std::string path = (dir.path() / "history.sqlite").string();
    {
        vkf::HistoryRecorder recorder(path);
        recorder.record("311", at("2026-03-01T03:00:00Z"), 1, {named(411)});
        recorder.record("312", at("2026-03-01T03:00:00Z"), 1, {named(411)});
        recorder.record("312", at("2026-03-02T03:00:00Z"), 1, {deleted(411)});
        recorder.record("311", at("2026-03-03T03:00:00Z"), 1, {named(411)});
    }
    // 411 is on the lists of both members, enough to be drawn by default. The fallback text makes
    // a failure say that the person was missing, not that the state was wrong.
    const auto state_of_411 = [&path](const char* until) {
        vkf::HistoryReader reader(path);
        vkf::ReportQuery query;
        query.until = at(until);
        for (const vkf::NetworkPerson& person : reader.report(query).network.people) {
            if (person.id == 411) {
                return person.state;
            }
        }
        return std::string("not drawn");
    };
    // At noon of the second day the latest reading with 411 is that of 312, which has it deleted.
    EXPECT_EQ(state_of_411("2026-03-02T12:00:00Z"), "deleted");
    // A day later 311 has read it in use, and that outweighs the older state still standing in the
    // last list of 312.
    EXPECT_EQ(state_of_411("2026-03-03T12:00:00Z"), "active");
}

}  // namespace
