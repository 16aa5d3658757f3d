// The run's parts that need no server: the rows of one table in the members' order, paging, the
// members between requests, pacing.
#include "collect/list_paging.h"
#include "collect/member_queue.h"
#include "collect/request_pacer.h"
#include "collect/row_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;

// --- one table for all members ----------------------------------------------------------------

TEST(RowOrder, RowsFollowTheOrderGivenWhateverOrderTheyCome) {
    std::string written;
    vkf::RowOrder table({"a", "b", "c", "d", "e"}, "H\n",
                        [&written](std::string_view text) { written += text; });
    EXPECT_EQ(written, "H\n");
    table.add("c", "c1\nc2\n");
    table.add("e", "e1\n");
    EXPECT_EQ(written, "H\n") << "held until a and b are done";
    table.add("a", "a1\n");
    EXPECT_EQ(written, "H\na1\n");
    table.drop("b");
    EXPECT_EQ(written, "H\na1\nc1\nc2\n");
    table.add("c", "again\n");  // a member is in the table once
    table.finish();             // d never came: e is written all the same
    EXPECT_EQ(written, "H\na1\nc1\nc2\ne1\n");
    EXPECT_FALSE(table.broken());
}

TEST(RowOrder, AFailedWriteFailsEveryLaterMemberAndTheEnd) {
    int writes = 0;
    vkf::RowOrder table({"a", "b", "c"}, "", [&writes](std::string_view /*text*/) {
        if (++writes == 2) {
            throw std::runtime_error("Stream write error");
        }
    });
    table.add("a", "a1\n");
    EXPECT_THROW(table.add("b", "b1\n"), std::runtime_error);
    EXPECT_TRUE(table.broken());
    EXPECT_THROW(table.add("c", "c1\n"), std::runtime_error);
    EXPECT_THROW(table.finish(), std::runtime_error);
    EXPECT_EQ(writes, 2) << "nothing more was written after the failure";
}

// Rows that wait past the bound go to a temporary file and come back in their turn, byte for byte:
// the same table whatever the bound. Rows of megabytes come back in parts.
TEST(RowOrder, RowsPastTheBoundWaitOnDiskAndComeBackAlike) {
    char folder_template[] = "/tmp/row-order-test.XXXXXX";
    const std::string folder = ::mkdtemp(folder_template);
    const std::string big(std::size_t{5} << 20 | 7U, 'x');  // past one part read back at a time
    std::vector<std::string> tables;
    for (const std::size_t bound : {std::size_t{0}, std::size_t{8}, std::size_t{64} << 20}) {
        SCOPED_TRACE(bound);
        std::string written;
        vkf::RowOrder table({"a", "b", "c", "d", "e", "f"}, "H\n",
                            [&written](std::string_view text) { written += text; }, {bound, folder});
        table.add("c", "c1\nc2\n");
        table.add("e", big + "\n");
        table.add("f", "f1\n");
        table.add("b", "b1\n");
        // Whatever waits on disk has no name there.
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        EXPECT_EQ(written, "H\n");
        table.add("a", "a1\n");
        EXPECT_EQ(written, "H\na1\nb1\nc1\nc2\n");
        table.add("d", "");
        table.finish();
        EXPECT_FALSE(table.broken());
        tables.push_back(written);
    }
    EXPECT_EQ(tables[0], "H\na1\nb1\nc1\nc2\n" + big + "\nf1\n");
    EXPECT_EQ(tables[1], tables[0]);
    EXPECT_EQ(tables[2], tables[0]);
    std::filesystem::remove(folder);
}

// Rows that cannot be set aside fail their member alone: the table goes on without its rows.
TEST(RowOrder, RowsThatCannotBeSetAsideFailTheirMemberAlone) {
    std::string written;
    vkf::RowOrder table({"a", "b", "c", "d"}, "H\n", [&written](std::string_view text) { written += text; },
                        {4, "/nonexistent/row-order-test"});
    table.add("b", "b1\n");  // within the bound: held in memory
    try {
        table.add("c", "c1\nc2\n");
        ADD_FAILURE() << "set aside";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Could not set rows aside in a temporary file: No such file or directory");
    }
    table.drop("c");  // as the run does for a member that failed
    EXPECT_FALSE(table.broken());
    table.add("a", "a1\n");
    table.add("d", "d1\n");
    table.finish();
    EXPECT_EQ(written, "H\na1\nb1\nd1\n");
}

// --- pages and batches -----------------------------------------------------------------------

TEST(ListPaging, AnotherPageOnlyAfterAFullOneShortOfTheCount) {
    struct Case {
        std::int32_t count;
        std::int32_t offset;
        std::size_t got;
        std::optional<std::int32_t> next;
    };
    const std::vector<Case> cases{
        {100, 0, 100, std::nullopt},         // one short page
        {5000, 0, 5000, std::nullopt},       // exactly one full page
        {5001, 0, 5000, 5000},               // one friend more
        {12000, 5000, 5000, 10000},          // the middle of three pages
        {12000, 10000, 2000, std::nullopt},  // the last
        {9000, 0, 4999, std::nullopt},       // a short page ends it whatever the count
        {-1, 0, 5000, std::nullopt},         // a count that is no count
        {6000, 0, 6000, std::nullopt},       // more than a page: the count is reached
        {20000, 0, 6000, 6000},              // ... or the next page starts after them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.offset) + " " + std::to_string(c.got));
        EXPECT_EQ(vkf::next_page_offset(c.count, c.offset, c.got), c.next);
    }
    EXPECT_EQ(vkf::next_page_offset(2000000, 90000, 5000), 95000);
    try {
        vkf::next_page_offset(2000000, 95000, 5000);
        ADD_FAILURE() << "paged past the limit";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The friend list from VK goes on past 100000 friends.");
    }
}

std::vector<std::string> ids_of(const std::vector<vkf::MemberWork>& batch) {
    std::vector<std::string> ids;
    ids.reserve(batch.size());
    for (const vkf::MemberWork& member : batch) {
        ids.push_back(member.offset == 0 ? member.id : member.id + "@" + std::to_string(member.offset));
    }
    return ids;
}

TEST(MemberQueue, PagesDueComeFirstAndIdsPast64BitsGoAlone) {
    const std::string huge = "18446744073709551616";
    const std::vector<std::string> ids{"1", "2", "3", huge, "-4", "5", "6"};
    vkf::MemberQueue queue(ids);
    const auto skip_five = [](const std::string& id) { return id == "5"; };

    std::vector<vkf::MemberWork> batch = queue.next_batch(3, skip_five);
    EXPECT_EQ(ids_of(batch), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(batch.at(0).number, 1);
    batch.at(0).offset = 5000;
    queue.page_later(std::move(batch.at(0)));
    batch.at(2).offset = 5000;
    queue.page_later(std::move(batch.at(2)));

    EXPECT_EQ(ids_of(queue.next_batch(3, skip_five)), (std::vector<std::string>{"1@5000", "3@5000"}));
    batch = queue.next_batch(3, skip_five);
    EXPECT_EQ(ids_of(batch), std::vector<std::string>{huge});
    EXPECT_EQ(batch.at(0).number, std::nullopt);
    batch = queue.next_batch(3, skip_five);
    EXPECT_EQ(ids_of(batch), (std::vector<std::string>{"-4", "6"}));
    EXPECT_EQ(batch.at(0).number, -4);
    EXPECT_TRUE(queue.next_batch(3, skip_five).empty());
}

// --- pacing ----------------------------------------------------------------------------------

TEST(RequestPacer, SpacesRequestStartsAtLeastOneNthOfASecondApart) {
    using Clock = vkf::RequestPacer::Clock;
    const Clock::time_point t0{std::chrono::seconds(1000)};
    struct Case {
        int rate;
        Clock::duration spacing;
    };
    for (const Case c : {Case{1, 1s}, Case{3, 333333334ns}, Case{4, 250ms}, Case{1000, 1ms}}) {
        SCOPED_TRACE(c.rate);
        vkf::RequestPacer pacer(c.rate);
        EXPECT_EQ(pacer.wait_at(t0), Clock::duration::zero()) << "the first request goes at once";
        pacer.starting(t0);
        EXPECT_EQ(pacer.wait_at(t0), c.spacing);
        EXPECT_EQ(pacer.wait_at(t0 + c.spacing / 4), c.spacing - c.spacing / 4);
        EXPECT_EQ(pacer.wait_at(t0 + c.spacing), Clock::duration::zero());
        EXPECT_EQ(pacer.wait_at(t0 + 5s), Clock::duration::zero());
        // Counted from the last start, however late it was.
        pacer.starting(t0 + 5s);
        EXPECT_EQ(pacer.wait_at(t0 + 5s), c.spacing);
    }
    vkf::RequestPacer unlimited(0);
    unlimited.starting(t0);
    unlimited.finished(t0 + 1ms);
    EXPECT_EQ(unlimited.wait_at(t0), Clock::duration::zero());
}

// The service counts a request when it arrives, which may be long after it started (a new
// connection's handshake). A request may go only a second after the one `rate` requests before it
// ended, so that the service never sees more than `rate` arrive within a second.
TEST(RequestPacer, ARequestWaitsASecondFromTheEndOfTheOneRateRequestsBefore) {
    using Clock = vkf::RequestPacer::Clock;
    const Clock::time_point t0{std::chrono::seconds(1000)};
    vkf::RequestPacer pacer(3);
    // The first request took 300 ms (a new connection), the next two 10 ms each.
    pacer.starting(t0);
    pacer.finished(t0 + 300ms);
    pacer.starting(t0 + 333333334ns);
    pacer.finished(t0 + 343333334ns);
    pacer.starting(t0 + 666666668ns);
    pacer.finished(t0 + 676666668ns);
    // Even spacing would let the fourth go at 1.000 s; the first ended at 0.300 s.
    EXPECT_EQ(pacer.wait_at(t0 + 676666668ns), 1300ms - 676666668ns);
    EXPECT_EQ(pacer.wait_at(t0 + 1300ms), Clock::duration::zero());
    pacer.starting(t0 + 1300ms);
    pacer.finished(t0 + 1310ms);
    // The fifth: a third of a second after the fourth started, the second having ended at 0.343 s.
    EXPECT_EQ(pacer.wait_at(t0 + 1310ms), 1633333334ns - 1310ms);
}

}  // namespace
