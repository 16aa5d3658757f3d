// vkfriends-history's command line and what each command prints.
#include "cli/history/history_commands.h"
#include "cli/history/history_options.h"
#include "friends/friend_builder.h"
#include "history/history_recorder.h"
#include "history/history_time.h"
#include "history/person_name.h"
#include "tests/support/command_line.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

vkf::HistoryOptions parse(std::vector<std::string> args) {
    return vkf::test::parse_command_line("vkfriends-history", std::move(args), vkf::parse_history_options);
}

// The parse runs inside the callback, so its usage error comes back as text that the table below
// can compare.
std::string usage_problem(const std::vector<std::string>& args) {
    return vkf::test::usage_problem_of([&] { parse(args); });
}

TEST(HistoryOptions, ReadsEachCommandWithItsOptions) {
    // After "--" the argument "-7" is read as a member id, not as an option. The "5" before it
    // shows that ids may stand on both sides of it.
    const auto changes = parse({"--db=h.sqlite", "changes", "--since=2026-03-01", "5", "--", "-7"});
    EXPECT_EQ(changes.command, vkf::HistoryCommand::changes);
    EXPECT_EQ(changes.db, "h.sqlite");
    EXPECT_EQ(changes.since, vkf::parse_when("2026-03-01"));
    EXPECT_EQ(changes.members, (std::vector<std::int64_t>{5, -7}));

    // Here the option values are separate arguments, and --db comes after the command and the id.
    const auto list = parse({"list", "--at", "2026-03-01T03:15:00Z", "100000001", "--db", "x"});
    EXPECT_EQ(list.command, vkf::HistoryCommand::list);
    EXPECT_EQ(list.db, "x");
    EXPECT_EQ(list.at, vkf::parse_when("2026-03-01T03:15:00Z"));
    EXPECT_EQ(list.members, std::vector<std::int64_t>{100000001});

    const auto members = parse({"members"});
    EXPECT_EQ(members.command, vkf::HistoryCommand::members);
    // Without --db the parser leaves the path unset and fills in no default.
    EXPECT_EQ(members.db, std::nullopt);
    EXPECT_TRUE(parse({"changes"}).members.empty());
    // The unknown command beside --help is not reported: help is accepted before the command is
    // checked.
    EXPECT_TRUE(parse({"--help", "frobnicate"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
}

TEST(HistoryOptions, MistakesAreUsageErrorsNamingWhatIsWrong) {
    const std::string not_an_id =
        " is not a member id: an id is decimal digits, with \"-\" in front for a negative one";
    const std::string when = " wants a day (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM:SSZ), not ";
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // Each row holds the arguments and the exact message. 2026-02-30 has the right form but is no
    // day of the calendar, and the time without its final Z is refused too. The twenty-digit id
    // does not fit in 64 bits, so it gets a message of its own. "-5" without "--" in front is
    // taken for an option.
    const std::vector<Case> cases{
        {{}, "no command given (changes, list or members)"},
        {{"--db=x"}, "no command given (changes, list or members)"},
        {{"show"}, "unknown command \"show\" (changes, list or members)"},
        {{"--db=", "members"}, "--db wants a path"},
        {{"list"}, "list wants one member id"},
        {{"list", "1", "2"}, "list wants one member id"},
        {{"members", "1"}, "members takes no member id"},
        {{"list", "--since=2026-03-01", "1"}, "--since goes with changes only"},
        {{"changes", "--at=2026-03-01"}, "--at goes with list only"},
        {{"members", "--at=2026-03-01"}, "--at goes with list only"},
        {{"changes", "--since=yesterday"}, "--since" + when + "\"yesterday\""},
        {{"changes", "--since=2026-02-30"}, "--since" + when + "\"2026-02-30\""},
        {{"list", "--at=2026-03-01T03:15:00", "1"}, "--at" + when + "\"2026-03-01T03:15:00\""},
        {{"list", "--at=", "1"}, "--at" + when + "\"\""},
        {{"list", "durov"}, "\"durov\"" + not_an_id},
        {{"changes", "1", "+2"}, "\"+2\"" + not_an_id},
        {{"list", "99999999999999999999"}, "\"99999999999999999999\" is not a member id: it is too large"},
        {{"list", "-5"}, "Unknown option -5 (put negative ids after \"--\")"},
        {{"--frobnicate", "members"}, "Unknown option --frobnicate"},
        {{"changes", "--since"}, "Missing argument for --since"},
    };
    // Brackets keep the argument boundaries visible in the trace: {"list", "--at=", "1"} is shown
    // as [list] [--at=] [1].
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            joined += "[" + arg + "] ";
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(usage_problem(c.args), c.problem);
    }
}

class HistoryCommands : public ::testing::Test {
  protected:
    // Declared before path, whose initializer uses it; members are initialized in the order of
    // declaration.
    vkf::test::TempDir dir;
    std::string path = (dir.path() / "history.sqlite").string();

    void SetUp() override {
        // The recorder is closed when SetUp returns, before run opens the same file.
        vkf::HistoryRecorder recorder(path);
        const auto friend_of = [](std::int64_t id, const char* first, const char* last) {
            return vkf::make_friend(id, first, last);
        };
        recorder.record("100000001", *vkf::parse_when("2026-03-01T03:15:00Z"), 3,
                        {friend_of(100000011, "Иван", "Петров"), friend_of(100000012, "Мария", "Смирнова")});
        // An empty list still counts as a reading, so -5 is a recorded member with no friends.
        recorder.record("-5", *vkf::parse_when("2026-03-01T03:16:00Z"), 0, {});
        // Against the first list, 100000012 is gone, 100000013 is new and 100000011 stays. The ids
        // are passed out of order here, while the list command is expected to print them in
        // ascending order.
        recorder.record(
            "100000001", *vkf::parse_when("2026-03-02T03:15:00Z"), 3,
            {friend_of(100000013, "Алексей", "Кузнецов"), friend_of(100000011, "Иван", "Петров")});
    }

    // What the command prints, or its error.
    std::string run(const std::vector<std::string>& args) {
        // --db goes first because some callers pass "--", after which it would be read as a member
        // id.
        std::vector<std::string> all{"--db=" + path};
        all.insert(all.end(), args.begin(), args.end());
        const vkf::HistoryOptions options = parse(all);
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        std::string result;
        // An error is kept apart until the stream is closed, then added after whatever the command
        // had already printed.
        try {
            vkf::run_history_command(options, out);
        } catch (const std::exception& error) {
            result = std::string("error: ") + error.what();
        }
        (void)std::fclose(out);
        // The stream sets text and size when it is flushed or closed, so they are read only after
        // fclose.
        const std::unique_ptr<char, decltype(&std::free)> owned(text,
                                                                &std::free);  // open_memstream's buffer
        // Built from the pointer and the size, so the result does not depend on a terminating
        // null.
        return std::string(owned.get(), size) + result;
    }
};

TEST_F(HistoryCommands, EachCommandPrintsItsLines) {
    // The first list is the starting point and yields no changes; only the differences of the
    // second are printed.
    EXPECT_EQ(run({"changes"}),
              "2026-03-02T03:15:00Z 100000001 - 100000012 Мария Смирнова https://vk.com/id100000012\n"
              "2026-03-02T03:15:00Z 100000001 + 100000013 Алексей Кузнецов https://vk.com/id100000013\n");
    // One second after the last reading, so nothing falls in the period.
    EXPECT_EQ(run({"changes", "--since=2026-03-02T03:15:01Z"}), "");
    // Recorded but unchanged gives empty output; member 7 below, with no list at all, gives an
    // error.
    EXPECT_EQ(run({"changes", "--", "-5"}), "");
    EXPECT_EQ(run({"list", "100000001"}),
              "100000011 Иван Петров https://vk.com/id100000011\n"
              "100000013 Алексей Кузнецов https://vk.com/id100000013\n");
    // A bare day means its midnight in UTC, 3 hours 15 minutes before the first reading, so there
    // is no list to show.
    EXPECT_EQ(run({"list", "--at=2026-03-01", "100000001"}),
              "error: No list of 100000001 is recorded at or before 2026-03-01T00:00:00Z; the first is from "
              "2026-03-01T03:15:00Z.");
    // Midnight of the second day comes before that day's reading at 03:15, so the first list still
    // stands.
    EXPECT_EQ(run({"list", "--at=2026-03-02", "100000001"}),
              "100000011 Иван Петров https://vk.com/id100000011\n"
              "100000012 Мария Смирнова https://vk.com/id100000012\n");
    EXPECT_EQ(run({"list", "--", "-5"}), "");
    // Each line has the id, the size of the latest list and the time it was read. The 2 counts the
    // people stored, not the 3 that was passed to record.
    EXPECT_EQ(run({"members"}),
              "-5 0 2026-03-01T03:16:00Z\n"
              "100000001 2 2026-03-02T03:15:00Z\n");
    EXPECT_EQ(run({"list", "7"}), "error: No list of 7 is recorded in the history.");
    EXPECT_EQ(run({"changes", "7"}), "error: No list of 7 is recorded in the history.");
}

}  // namespace
