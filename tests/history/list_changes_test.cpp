// What a list changes against what the history holds of its member, worked out without a database:
// a first list, an unchanged one, friends new, gone and back, names and states changed, a list that
// replaces one of its own second.
#include "history/list_changes.h"

#include "friends/friend_builder.h"
#include "history/history_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vkf::ListChanges;
using vkf::MemberOnRecord;
using vkf::PersonOnRecord;

constexpr std::int64_t member = 100;
constexpr std::int64_t earlier = 1000;  // the latest snapshot's first read
constexpr std::int64_t now = 2000;      // the new list's

// An empty `state` leaves the account's state unset, and such a friend counts as active: a case
// that restores an account passes no state and expects "active".
TUser person(std::int64_t id, const char* first, const char* last, const char* state = "") {
    TUser user = vkf::make_friend(id, first, last);
    if (*state != '\0') {
        vkf::set_friend_state(user, state);
    }
    return user;
}

// The changes as lines, every part that is there.
std::string described(const ListChanges& changes) {
    // The text is compared whole, so a change that should not be there fails a case just as a
    // missing one does. The sections come in a fixed order and an empty one prints nothing, so an
    // expected text must keep the order used here.
    std::string text;
    switch (changes.snapshot) {
        case ListChanges::Snapshot::read_again:
            // Only a list read again prints a time: the first read of the snapshot it matches,
            // 1000 for `recorded_before`.
            text = "read again " + std::to_string(changes.latest_first_read);
            break;
        case ListChanges::Snapshot::added:
            text = "added";
            break;
        case ListChanges::Snapshot::replaced:
            text = "replaced";
            break;
    }
    text += changes.from_start ? " from start\n" : "\n";
    // The bar between the names keeps empty ones visible: a banned friend without a name prints
    // "new 14 |".
    const auto people = [&text](const char* what, const std::vector<const vkf::Friend*>& people) {
        for (const vkf::Friend* f : people) {
            text.append(what).append(" ").append(std::to_string(f->id)).append(" ");
            text.append(f->name.first).append("|").append(f->name.last).append("\n");
        }
    };
    people("new", changes.new_people);
    people("renamed", changes.renamed);
    // "listed" marks a friend who was on the latest list already; a friend new to the list prints
    // the state alone.
    for (const vkf::StateChange& state : changes.states) {
        text += "state " + std::to_string(state.friend_id) + " " + std::string(state.state) +
                (state.was_listed ? " listed\n" : "\n");
    }
    const auto ids = [&text](const char* what, const std::vector<std::int64_t>& ids) {
        for (const std::int64_t id : ids) {
            text += std::string(what) + " " + std::to_string(id) + "\n";
        }
    };
    ids("seen", changes.seen);
    for (const vkf::GoneFriend& gone : changes.gone) {
        text += "gone " + std::to_string(gone.friend_id) + " seen " + std::to_string(gone.seen) + "\n";
    }
    ids("back", changes.back);
    ids("never there", changes.never_there);
    return text;
}

// The member's latest list as recorded: 11 and 12, active, first seen at `earlier`; their names
// the history holds as the new list gives them unless a case says otherwise.
MemberOnRecord recorded_before() {
    MemberOnRecord recorded;
    // First read at 1000 and last read at 1010, with two friends counted and two listed. The two
    // times differ so that a test can tell which of them a rule goes by.
    recorded.latest = vkf::LatestSnapshot{earlier, earlier + 10, 2, 2, false};
    recorded.listed = {{11, {earlier, "active"}}, {12, {earlier, "active"}}};
    return recorded;
}

struct Case {
    const char* name;
    MemberOnRecord recorded;
    TUsers users;
    std::int64_t count;
    // One entry for each user, in the same order. It stands apart from `recorded` because the
    // answers depend on the new list; the test puts them together.
    std::vector<PersonOnRecord> people;  // by place in `users`
    std::string changes;
};

std::vector<Case> cases() {
    using enum PersonOnRecord;
    const TUsers same{person(11, "Ann", "Lee"), person(12, "Bob", "Kim")};
    // 12 is recorded as deleted, so a list giving it no state restores it, and its new name
    // counts. In the opposite case, an account becoming deleted, "DELETED" is not taken as a new
    // name.
    MemberOnRecord deleted_before = recorded_before();
    deleted_before.listed.at(12).state = "deleted";
    MemberOnRecord with_states = recorded_before();
    with_states.latest->any_state = true;
    // 13 is not on the latest list, but its last known state is banned. Coming without a state it
    // therefore prints "state 13 active", while a new friend with no earlier state prints no state
    // line when active.
    with_states.states_before = {{13, "banned"}};
    MemberOnRecord same_second = recorded_before();
    // The latest list was read in the same second as the new one, so the new one replaces it. 11
    // was listed before that second and stays. 13 was first seen in it, so without it in the new
    // list it was never there, rather than gone. 12 left in that second, so its return is "back",
    // not "seen".
    same_second.latest = vkf::LatestSnapshot{now, now, 2, 2, false};
    same_second.listed = {{11, {earlier, "active"}}, {13, {now, "active"}}};
    same_second.gone_this_second = {12};
    // The list being replaced is also the member's first, so its replacement starts the history
    // too. 12 stays among those gone this second, but the new list lacks it and no "back" line
    // comes.
    MemberOnRecord first_in_second = same_second;
    first_in_second.latest_is_first = true;
    first_in_second.listed = {{11, {now, "active"}}, {13, {now, "active"}}};
    // In "friends new and gone", 11 and 12 are recorded and the list brings 13 and 11: 13 is new
    // and seen, 12 is gone with the time it was first seen, 1000, and 11 prints nothing. "new" is
    // about the person, "seen" about the friendship: in the first case 12 is known by the same
    // name, so it is only seen.
    return {
        {"a first list starts the history",
         {},
         same,
         2,
         {unknown, same_name},
         "added from start\nnew 11 Ann|Lee\nseen 11\nseen 12\n"},
        {"an unchanged list is read again",
         recorded_before(),
         same,
         2,
         {same_name, same_name},
         "read again 1000\n"},
        {"a name alone changes no list",
         recorded_before(),
         same,
         2,
         {other_name, same_name},
         "read again 1000\nrenamed 11 Ann|Lee\n"},
        {"the count alone is a new list", recorded_before(), same, 3, {same_name, same_name}, "added\n"},
        {"friends new and gone",
         recorded_before(),
         {person(13, "Cy", "Ode"), person(11, "Ann", "Lee")},
         2,
         {unknown, same_name},
         "added\nnew 13 Cy|Ode\nseen 13\ngone 12 seen 1000\n"},
        {"a deleted account keeps its name in use",
         recorded_before(),
         {person(11, "Ann", "Lee"), person(12, "DELETED", "", "deleted")},
         2,
         {same_name, other_name},
         "added\nstate 12 deleted listed\n"},
        {"an account restored, with its new name",
         deleted_before,
         {person(11, "Ann", "Lee"), person(12, "Bobby", "Kim")},
         2,
         {same_name, other_name},
         "added\nrenamed 12 Bobby|Kim\nstate 12 active listed\n"},
        {"a friend new to the list, against the state recorded before",
         with_states,
         {person(11, "Ann", "Lee"), person(12, "Bob", "Kim"), person(13, "Cy", "Ode"),
          person(14, "", "", "banned")},
         4,
         {same_name, same_name, same_name, unknown},
         "added\nnew 14 |\nstate 13 active\nstate 14 banned\nseen 13\nseen 14\n"},
        {"a list replacing one of its own second",
         same_second,
         {person(11, "Ann", "Lee"), person(12, "Bob", "Kim"), person(14, "Di", "Fox")},
         3,
         {same_name, same_name, unknown},
         "replaced\nnew 14 Di|Fox\nseen 14\nback 12\nnever there 13\n"},
        {"replacing the member's first list, it is the first",
         first_in_second,
         {person(11, "Ann", "Lee"), person(14, "Di", "Fox")},
         2,
         {same_name, unknown},
         "replaced from start\nnew 14 Di|Fox\nseen 14\nnever there 13\n"},
    };
}

TEST(ListChanges, EachKindOfChangeIsFoundAgainstWhatTheHistoryHolds) {
    // The reference is not const because each case's `people` is written into its record below.
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        c.recorded.people = c.people;
        const vkf::NewList list = vkf::new_list(member, now, c.count, c.users, "h");
        // Changes are worked out only for a list that is not left out. A failure here ends the
        // whole test, later cases included.
        ASSERT_FALSE(vkf::left_out(c.recorded, list));
        // The changes hold people as pointers, so `list` has to live until `described` has read
        // them.
        const ListChanges changes = vkf::list_changes(c.recorded, list);
        EXPECT_EQ(changes.member, member);
        EXPECT_EQ(changes.read_at, now);
        EXPECT_EQ(changes.count, c.count);
        EXPECT_EQ(changes.items, static_cast<std::int64_t>(c.users.size()));
        EXPECT_EQ(described(changes), c.changes);
    }
}

// The many-row writes come out in the order of their ids, whatever the list's order: two runs
// writing the same people lock them in one order.
TEST(ListChanges, PeopleAndFriendsGoneComeInTheOrderOfTheirIds) {
    MemberOnRecord recorded = recorded_before();
    recorded.listed.emplace(5, vkf::Listed{earlier, "active"});
    recorded.listed.emplace(30, vkf::Listed{earlier, "active"});
    // Neither the new people (40, 31) nor the renamed ones (20, 12) stand in the order of their
    // ids here, so a result left in list order would show.
    const TUsers users{person(40, "D", "D"), person(20, "B", "B"), person(12, "Bob", "Kim"),
                       person(31, "C", "C")};
    recorded.people = {PersonOnRecord::unknown, PersonOnRecord::other_name, PersonOnRecord::other_name,
                       PersonOnRecord::unknown};
    const vkf::NewList list = vkf::new_list(member, now, 4, users, "h");
    const ListChanges changes = vkf::list_changes(recorded, list);
    // Only "seen" keeps the list's order: 40, 20, 31. 20 is known under another name but new to
    // this member, so it is both renamed and seen; 12 was listed already and is only renamed.
    EXPECT_EQ(described(changes),
              "added\nnew 31 C|C\nnew 40 D|D\nrenamed 12 Bob|Kim\nrenamed 20 B|B\n"
              "seen 40\nseen 20\nseen 31\ngone 5 seen 1000\ngone 11 seen 1000\ngone 30 seen 1000\n");
    // Two new people, two renamed, three friendships seen and three gone: 10 rows, the snapshot's
    // own not counted.
    EXPECT_EQ(changes.rows(), 2U + 2U + 3U + 3U);
}

TEST(ListChanges, AListReadBeforeTheLatestRecordedIsLeftOut) {
    const MemberOnRecord recorded = recorded_before();
    const TUsers users{person(11, "Ann", "Lee")};
    // The bound is the last read, 1010, not the first: 1009 is left out, 1010 itself is taken.
    // With nothing recorded even time 0 is taken.
    EXPECT_TRUE(vkf::left_out(recorded, vkf::new_list(member, earlier + 9, 1, users, "h")));
    EXPECT_FALSE(vkf::left_out(recorded, vkf::new_list(member, earlier + 10, 1, users, "h")));
    EXPECT_FALSE(vkf::left_out(MemberOnRecord{}, vkf::new_list(member, 0, 1, users, "h")));
}

// A friend the reply lists twice keeps its first place and counts once among the friends, while
// the list's lines count both; an id that is no number fails the list.
TEST(ListChanges, ANewListHoldsEachFriendOnce) {
    const TUsers users{person(11, "Ann", "Lee"), person(12, "Bob", "Kim"), person(11, "Other", "Name")};
    const vkf::NewList list = vkf::new_list(member, now, 3, users, "h");
    // An assertion that stops the test, since the lines below index both friends.
    ASSERT_EQ(list.friends.size(), 2U);
    EXPECT_EQ(list.friends[0].name.first, "Ann");
    EXPECT_EQ(list.friends[1].state, vkf::active_state);
    EXPECT_EQ(list.items, 3);
    EXPECT_EQ(list.place.at(12), 1U);

    TUser odd = person(13, "Cy", "Ode");
    // The id starts with digits on purpose: reading only the leading 13 would record the wrong
    // friend, so the whole text has to be a number.
    odd.Id = "13x";
    try {
        (void)vkf::new_list(member, now, 1, {odd}, "history.sqlite");
        FAIL() << "an id that is no number was taken";
    } catch (const vkf::DatabaseError& error) {
        // The message names the history by the last argument of `new_list` and quotes the id as it
        // came.
        EXPECT_STREQ(error.what(), "The history \"history.sqlite\" cannot record the friend id \"13x\".");
    }
}

}  // namespace
