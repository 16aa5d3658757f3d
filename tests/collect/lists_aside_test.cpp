// A folder's lists put in place a group at a time: when a group is due, and how each list of it
// ended, in the order the members came.
#include "collect/lists_aside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = vkf::RequestPacer::Clock;

// Stands in for the disk and the clock. Both callbacks hold a pointer to this object and read its
// fields when called, so a test can move `now` or fill `ended` after the services are handed over.
// The object must therefore stay where it is for as long as they are used. `seal_group` is left
// unset here.
struct Disk {
    Clock::time_point now{};
    std::vector<vkf::GroupMember> ended;

    vkf::ExportServices services() {
        vkf::ExportServices services;
        services.now = [this] { return now; };
        services.put_in_place = [this] { return ended; };
        return services;
    }
};

// The empty optional means no failure so far, so how the list ends is left to what the disk
// reports.
vkf::WrittenAside written(const std::string& id) {
    return vkf::WrittenAside{id, {}, 3, 3, {}, std::nullopt, false};
}

vkf::WrittenAside failed(const std::string& id, const std::string& why) {
    return vkf::WrittenAside{id, {}, 0, 0, {}, why, false};
}

TEST(ListsAside, AGroupIsDueEachRequestAtTheServicesRateAndASecondsWorthFaster) {
    struct Case {
        int rate;
        Clock::duration since_first;
        Clock::duration request;
        bool due;
    };
    // A rate of 1 or 3 makes a group due with no time passed. At 0, 4 or 10 the group waits until
    // its age plus the request reaches one second: 500 + 100 ms is too early, 900 + 100 ms is just
    // enough, so the limit itself counts as due.
    for (const Case& c :
         {Case{3, 0ms, 0ms, true}, Case{1, 0ms, 0ms, true}, Case{0, 500ms, 100ms, false},
          Case{0, 900ms, 100ms, true}, Case{10, 1200ms, 0ms, true}, Case{4, 100ms, 300ms, false}}) {
        Disk disk;
        const vkf::ExportServices services = disk.services();
        vkf::ListsAside aside(services, c.rate);
        EXPECT_FALSE(aside.due_after(0ms)) << "an empty group is never due";
        aside.add(written("1"));
        // The clock moves only after the list is added, so `since_first` is the age of the group's
        // first list.
        disk.now += c.since_first;
        EXPECT_EQ(aside.due_after(c.request), c.due) << c.rate << " " << c.since_first.count();
        // The time left ignores both the rate and the coming request, and is not held at zero: a
        // group 1200 ms old has -200 ms left.
        EXPECT_EQ(aside.time_left(), 1s - c.since_first);
    }
}

TEST(ListsAside, EachListEndsAsTheDiskSaysInTheOrderAdded) {
    Disk disk;
    const vkf::ExportServices services = disk.services();
    vkf::ListsAside aside(services, 0);
    EXPECT_TRUE(aside.put_in_place().empty());
    aside.add(written("1"));
    aside.add(failed("2", "Access denied"));
    aside.add(written("3"));
    aside.add(written("4"));
    // The disk tells only of the lists written aside; "4" it never names.
    disk.ended = {{"1", std::nullopt}, {"3", "Unable to create file \"3.txt\": No space left on device"}};
    const std::vector<vkf::AsideOutcome> outcomes = aside.put_in_place();
    ASSERT_EQ(outcomes.size(), 4U);
    std::vector<std::pair<std::string, std::optional<std::string>>> told;
    told.reserve(outcomes.size());
    for (const vkf::AsideOutcome& outcome : outcomes) {
        told.emplace_back(outcome.list.id, outcome.failure);
    }
    // A list that failed before reaching the disk keeps its own reason. One the disk passes over
    // in silence counts as failed, with a general write error, and not as saved.
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                        {"1", std::nullopt},
                        {"2", "Access denied"},
                        {"3", "Unable to create file \"3.txt\": No space left on device"},
                        {"4", "Stream write error"}}));
    EXPECT_TRUE(aside.empty());
}

// Faster than the service's rate a group goes in place while the next gathers, and is told when
// the next one is sealed; at the rate, or where the disk cannot seal, each group is told at once.
// Either way the lists are told in the order added.
TEST(ListsAside, FasterThanTheServiceAGroupGoesInPlaceWhileTheNextGathers) {
    struct Case {
        int rate;
        bool can_seal;
        bool under_way;
    };
    // Sealing takes both a rate above the service's, or 0, and a disk that offers it. Rate 3 can
    // seal but does not, and rate 0 without sealing falls back to telling at once.
    for (const Case& c :
         {Case{0, true, true}, Case{10, true, true}, Case{3, true, false}, Case{0, false, false}}) {
        // The disk's groups, handed back one a call.
        std::deque<std::vector<vkf::GroupMember>> groups{{{"1", std::nullopt}, {"2", std::nullopt}},
                                                         {{"3", std::nullopt}}};
        int seals = 0;
        vkf::ExportServices services;
        services.now = [] { return Clock::time_point{}; };
        // Each call uses up one group, and `front()` on an empty deque is undefined. When both
        // groups were told at once, the last `put_in_place()` below has nothing left and must not
        // reach this callback.
        services.put_in_place = [&groups] {
            std::vector<vkf::GroupMember> group = groups.front();
            groups.pop_front();
            return group;
        };
        if (c.can_seal) {
            services.seal_group = [&seals] { ++seals; };
        }
        vkf::ListsAside aside(services, c.rate);
        std::vector<std::string> told;
        const auto tell = [&told](const std::vector<vkf::AsideOutcome>& outcomes) {
            for (const vkf::AsideOutcome& outcome : outcomes) {
                EXPECT_FALSE(outcome.failure) << outcome.list.id;
                told.push_back(outcome.list.id);
            }
        };
        aside.add(written("1"));
        aside.add(written("2"));
        tell(aside.put_in_place_soon());
        EXPECT_EQ(told.size(), c.under_way ? 0U : 2U) << c.rate;
        EXPECT_EQ(aside.empty(), !c.under_way) << "a group under way is still waited for";
        // `size()` counts only the lists still gathering, while `empty()` also waits for the
        // sealed group.
        EXPECT_EQ(aside.size(), 0U);
        aside.add(written("3"));
        // With a group under way, this call first collects "1" and "2", then seals "3", which
        // leaves two told and one waiting.
        tell(aside.put_in_place_soon());
        EXPECT_EQ(told.size(), c.under_way ? 2U : 3U) << c.rate;
        tell(aside.put_in_place());
        EXPECT_EQ(told, (std::vector<std::string>{"1", "2", "3"})) << c.rate;
        // The closing `put_in_place()` collects the last sealed group without sealing again.
        EXPECT_EQ(seals, c.under_way ? 2 : 0);
        EXPECT_TRUE(groups.empty());
        EXPECT_TRUE(aside.empty());
    }
}

TEST(ListsAside, FriendsKeptForTheHistoryBoundAGroup) {
    Disk disk;
    const vkf::ExportServices services = disk.services();
    vkf::ListsAside aside(services, 0);
    vkf::WrittenAside kept = written("1");
    // One friend short of the bound: the second list adds none, so the group still has room, and
    // the third list's single friend brings it exactly to the bound, which already counts as full.
    kept.users.resize(vkf::most_kept_friends - 1);
    aside.add(std::move(kept));
    aside.add(written("2"));  // its friends not kept: no history
    EXPECT_FALSE(aside.full());
    vkf::WrittenAside one_more = written("3");
    one_more.users.resize(1);
    aside.add(std::move(one_more));
    EXPECT_TRUE(aside.full());
    disk.ended = {{"1", std::nullopt}, {"2", std::nullopt}, {"3", std::nullopt}};
    EXPECT_EQ(aside.put_in_place().size(), 3U);
    // Putting the group in place also clears its count of friends, so the next group starts from
    // zero.
    EXPECT_FALSE(aside.full());
}

}  // namespace
