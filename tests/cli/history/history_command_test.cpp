// vkfriends-history's command line and what each command prints.
#include "cli/history/history_commands.h"
#include "cli/history/history_options.h"
#include "friends/friend_builder.h"
#include "history/history_recorder.h"
#include "history/history_time.h"
#include "history/person_name.h"
#include "tests/support/command_line.h"
#include "tests/support/command_output.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Taken by value because the arguments are moved on into the helper, which leaves the caller's own
// list untouched.
vkf::HistoryOptions parse(std::vector<std::string> args) {
    return vkf::test::parse_command_line("vkfriends-history", std::move(args), vkf::parse_history_options);
}

// Gives the text of the usage error that parsing raises; the parsed options themselves are
// dropped.
std::string usage_problem(const std::vector<std::string>& args) {
    return vkf::test::usage_problem_of([&] { parse(args); });
}

// Options may stand before or after the command and the ids, with their value after "=" or as the
// next argument. The defaults are checked as well: no path, graphml, and at least 2 members.
TEST(HistoryOptions, ReadsEachCommandWithItsOptions) {
    // The "--" ends the options, so that -7 is read as a negative id and not as an option.
    const auto changes = parse({"--db=h.sqlite", "changes", "--since=2026-03-01", "5", "--", "-7"});
    EXPECT_EQ(changes.command, vkf::HistoryCommand::changes);
    EXPECT_EQ(changes.db, "h.sqlite");
    EXPECT_EQ(changes.since, vkf::parse_when("2026-03-01"));
    EXPECT_EQ(changes.members, (std::vector<std::int64_t>{5, -7}));

    const auto list = parse({"list", "--at", "2026-03-01T03:15:00Z", "100000001", "--db", "x"});
    EXPECT_EQ(list.command, vkf::HistoryCommand::list);
    EXPECT_EQ(list.db, "x");
    EXPECT_EQ(list.at, vkf::parse_when("2026-03-01T03:15:00Z"));
    EXPECT_EQ(list.members, std::vector<std::int64_t>{100000001});

    const auto members = parse({"members"});
    EXPECT_EQ(members.command, vkf::HistoryCommand::members);
    EXPECT_EQ(members.db, std::nullopt);
    EXPECT_TRUE(parse({"changes"}).members.empty());

    const auto graph = parse({"graph", "--format=gexf", "--dynamic", "-o", "g.gexf", "1", "2"});
    EXPECT_EQ(graph.command, vkf::HistoryCommand::graph);
    EXPECT_EQ(graph.format, vkf::GraphFormat::gexf);
    EXPECT_TRUE(graph.dynamic);
    EXPECT_EQ(graph.output, "g.gexf");
    EXPECT_EQ(graph.members, (std::vector<std::int64_t>{1, 2}));
    const auto plain = parse({"graph", "--at=2026-03-01"});
    EXPECT_EQ(plain.format, vkf::GraphFormat::graphml);
    EXPECT_EQ(plain.at, vkf::parse_when("2026-03-01"));
    EXPECT_EQ(plain.output, std::nullopt);
    // "-" is standard output, as for vkfriends-export; a file of that name is "./-".
    EXPECT_EQ(parse({"graph", "-o", "-"}).output, std::nullopt);
    EXPECT_EQ(parse({"graph", "-o", "./-"}).output, "./-");
    const auto common = parse({"common", "--min", "3", "--at=2026-03-01", "5"});
    EXPECT_EQ(common.command, vkf::HistoryCommand::common);
    EXPECT_EQ(common.least, 3U);
    EXPECT_EQ(parse({"common"}).least, 2U);
    const auto report = parse({"report", "--since=2026-03-01", "--until", "2026-03-08T03:00:00Z", "--min=3",
                               "-o", "r.html", "5", "7"});
    EXPECT_EQ(report.command, vkf::HistoryCommand::report);
    EXPECT_EQ(report.since, vkf::parse_when("2026-03-01"));
    EXPECT_EQ(report.until, vkf::parse_when("2026-03-08T03:00:00Z"));
    EXPECT_EQ(report.least, 3U);
    EXPECT_EQ(report.output, "r.html");
    EXPECT_EQ(report.members, (std::vector<std::int64_t>{5, 7}));
    EXPECT_EQ(parse({"report"}).until, std::nullopt);
    EXPECT_TRUE(parse({"graph", "--communities", "--format=gexf"}).communities);
    EXPECT_FALSE(parse({"graph"}).communities);
    // A request for help is honoured even though the word after it is no command, which would
    // otherwise be a usage error.
    EXPECT_TRUE(parse({"--help", "frobnicate"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
}

// Each case compares the whole message, so a change of wording in the parser has to be made here
// too. Where a message lists the commands, a new command changes those cases as well.
TEST(HistoryOptions, MistakesAreUsageErrorsNamingWhatIsWrong) {
    // The tails of two messages that several cases share; the case puts the option or the quoted
    // argument in front.
    const std::string not_an_id =
        " is not a member id: an id is decimal digits, with \"-\" in front for a negative one";
    const std::string when = " wants a day (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM:SSZ), not ";
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // Among the less obvious cases: days that do not exist, such as 2026-02-30, are refused and
    // not carried into the next month; a time without its Z is refused; and 99999999999999999999
    // is past the largest 64-bit number, 9223372036854775807, so it gets a message of its own.
    const std::vector<Case> cases{
        {{}, "no command given (changes, list, members, graph, common, report or copy)"},
        {{"--db=x"}, "no command given (changes, list, members, graph, common, report or copy)"},
        {{"show"}, "unknown command \"show\" (changes, list, members, graph, common, report or copy)"},
        {{"--db=", "members"}, "--db wants a path"},
        {{"list"}, "list wants one member id"},
        {{"copy", "a.sqlite"}, "copy wants the history to copy and the one to copy it into"},
        {{"copy", "a", "b", "c"}, "copy wants the history to copy and the one to copy it into"},
        {{"--db=x", "copy", "a", "b"}, "copy takes no option: vkfriends-history copy FROM TO"},
        {{"list", "1", "2"}, "list wants one member id"},
        {{"members", "1"}, "members takes no member id"},
        {{"list", "--since=2026-03-01", "1"}, "--since goes with changes and report only"},
        {{"changes", "--until=2026-03-01"}, "--until goes with report only"},
        {{"report", "--at=2026-03-01"}, "--at goes with list, graph and common only"},
        {{"report", "--since=2026-03-02", "--until=2026-03-01"}, "--since is later than --until"},
        {{"report", "--until=2026-03-32"}, "--until" + when + "\"2026-03-32\""},
        {{"report", "--min=1"}, "--min wants a number of members, 2 or more, not \"1\""},
        {{"report", "--format=gexf"}, "--format goes with graph only"},
        {{"common", "--communities"}, "--communities goes with graph only"},
        {{"graph", "--format=gexf", "--dynamic", "--communities"},
         "--communities goes with a static graph only, not with --dynamic"},
        {{"copy", "--until=2026-03-01", "a", "b"}, "copy takes no option: vkfriends-history copy FROM TO"},
        {{"changes", "--at=2026-03-01"}, "--at goes with list, graph and common only"},
        {{"members", "--at=2026-03-01"}, "--at goes with list, graph and common only"},
        {{"graph", "--format=dot"}, "--format wants graphml or gexf, not \"dot\""},
        {{"graph", "--dynamic"}, "--dynamic goes with --format=gexf only"},
        {{"graph", "--format=graphml", "--dynamic"}, "--dynamic goes with --format=gexf only"},
        {{"graph", "--format=gexf", "--dynamic", "--at=2026-03-01"},
         "--dynamic holds every list ever recorded and does not go with --at"},
        {{"graph", "-o", ""}, "-o wants a path"},
        {{"graph", "--min=3"}, "--min goes with common and report only"},
        {{"common", "--format=gexf"}, "--format goes with graph only"},
        {{"list", "-o", "x", "1"}, "-o goes with graph and report only"},
        {{"changes", "--dynamic"}, "--dynamic goes with graph only"},
        {{"common", "--min=1"}, "--min wants a number of members, 2 or more, not \"1\""},
        {{"common", "--min=two"}, "--min wants a number of members, 2 or more, not \"two\""},
        {{"common", "--min="}, "--min wants a number of members, 2 or more, not \"\""},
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
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            // The brackets keep an empty argument visible in a failure: "-o" with an empty path
            // shows as "[-o] []".
            joined += "[" + arg + "] ";
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(usage_problem(c.args), c.problem);
    }
}

// Every test starts from a history in its own temporary folder with three lists in it, two of
// member 100000001 on successive nights and an empty one of -5. The tests may add more before
// running commands.
class HistoryCommands : public ::testing::Test {
  protected:
    vkf::test::TempDir dir;
    // Built from the folder above it, so the two must keep this order of declaration.
    std::string path = (dir.path() / "history.sqlite").string();

    void SetUp() override {
        // The recorder lives only within this function, so it is gone before a test's first
        // command opens the file.
        vkf::HistoryRecorder recorder(path);
        const auto friend_of = [](std::int64_t id, const char* first, const char* last) {
            return vkf::make_friend(id, first, last);
        };
        // The count of 3 is given apart from the two friends listed. The members command later
        // prints 2, so the two numbers must not be mixed up.
        recorder.record("100000001", *vkf::parse_when("2026-03-01T03:15:00Z"), 3,
                        {friend_of(100000011, "Иван", "Петров"), friend_of(100000012, "Мария", "Смирнова")});
        recorder.record("-5", *vkf::parse_when("2026-03-01T03:16:00Z"), 0, {});
        // Against the first night, 100000012 has gone, 100000013 is new and 100000011 has stayed.
        // The changes test expects just the first two.
        recorder.record(
            "100000001", *vkf::parse_when("2026-03-02T03:15:00Z"), 3,
            {friend_of(100000013, "Алексей", "Кузнецов"), friend_of(100000011, "Иван", "Петров")});
    }

    // What the command prints, or its error.
    std::string run(const std::vector<std::string>& args) {
        // The path goes in front because a test's own arguments may hold "--", after which an
        // option would be taken for a member id.
        std::vector<std::string> all{"--db=" + path};
        all.insert(all.end(), args.begin(), args.end());
        const vkf::HistoryOptions options = parse(all);
        // Parsing happens before this, so only a failure of the command itself comes back as
        // "error: " text.
        return vkf::test::command_output(options);
    }
};

TEST_F(HistoryCommands, EachCommandPrintsItsLines) {
    EXPECT_EQ(run({"changes"}),
              "2026-03-02T03:15:00Z 100000001 - 100000012 Мария Смирнова https://vk.com/id100000012\n"
              "2026-03-02T03:15:00Z 100000001 + 100000013 Алексей Кузнецов https://vk.com/id100000013\n");
    // One second after the second list was recorded, so its changes fall outside.
    EXPECT_EQ(run({"changes", "--since=2026-03-02T03:15:01Z"}), "");
    // A single recorded list has nothing to be compared with. That is an empty answer and no
    // error, unlike member 7 below, who was never recorded.
    EXPECT_EQ(run({"changes", "--", "-5"}), "");
    EXPECT_EQ(run({"list", "100000001"}),
              "100000011 Иван Петров https://vk.com/id100000011\n"
              "100000013 Алексей Кузнецов https://vk.com/id100000013\n");
    // A bare day stands for its midnight in UTC. The first list came at 03:15 that day, so at
    // 00:00 there was none yet.
    EXPECT_EQ(run({"list", "--at=2026-03-01", "100000001"}),
              "error: No list of 100000001 is recorded at or before 2026-03-01T00:00:00Z; the first is from "
              "2026-03-01T03:15:00Z.");
    // Midnight again: the second list came at 03:15 on 2 March, so the first one is still in force
    // and 100000012 is on it.
    EXPECT_EQ(run({"list", "--at=2026-03-02", "100000001"}),
              "100000011 Иван Петров https://vk.com/id100000011\n"
              "100000012 Мария Смирнова https://vk.com/id100000012\n");
    // An empty list that was recorded prints nothing, while a member without any list is an error.
    EXPECT_EQ(run({"list", "--", "-5"}), "");
    EXPECT_EQ(run({"members"}),
              "-5 0 2026-03-01T03:16:00Z\n"
              "100000001 2 2026-03-02T03:15:00Z\n");
    EXPECT_EQ(run({"list", "7"}), "error: No list of 7 is recorded in the history.");
    EXPECT_EQ(run({"changes", "7"}), "error: No list of 7 is recorded in the history.");
}

// The friend stays on the list but the account behind it is now deleted. This gives a "!" line
// with the state at its end, and neither a "-" nor a "+".
TEST_F(HistoryCommands, ChangesTellAnAccountDeletedOrBannedWithItsNameInUse) {
    vkf::HistoryRecorder recorder(path);
    // The new list brings the name "DELETED", yet the line expected below shows "Иван Петров", the
    // name recorded on the earlier nights.
    TUser deleted = vkf::make_friend(100000011, "DELETED", "");
    vkf::set_friend_state(deleted, "deleted");
    recorder.record("100000001", *vkf::parse_when("2026-03-03T03:15:00Z"), 3,
                    {vkf::make_friend(100000013, "Алексей", "Кузнецов"), deleted});
    // 100000013 is on both lists with nothing changed and so gets no line.
    EXPECT_EQ(run({"changes", "--since=2026-03-03"}),
              "2026-03-03T03:15:00Z 100000001 ! 100000011 Иван Петров https://vk.com/id100000011 deleted\n");
}

// With members 7 and 8 added, 100000013 is on three of the latest lists, 9 on those of 7 and 8,
// and 100000011 on those of 8 and 100000001. Friend 100000012 is only on an older list and does
// not count.
TEST_F(HistoryCommands, CommonListsTheFriendsSharedMostSharedFirst) {
    vkf::HistoryRecorder recorder(path);
    const auto at = *vkf::parse_when("2026-03-03T00:00:00Z");
    recorder.record(
        "7", at, 2,
        {vkf::make_friend(100000013, "Алексей", "Кузнецов"), vkf::make_friend(9, "Zoe", "Adams")});
    recorder.record("8", at, 3,
                    {vkf::make_friend(9, "Zoe", "Adams"), vkf::make_friend(100000011, "Иван", "Петров"),
                     vkf::make_friend(100000013, "Алексей", "Кузнецов")});
    EXPECT_EQ(run({"common"}),
              "3 7,8,100000001 100000013 Алексей Кузнецов https://vk.com/id100000013\n"
              "2 7,8 9 Zoe Adams https://vk.com/id9\n"
              "2 8,100000001 100000011 Иван Петров https://vk.com/id100000011\n");
    EXPECT_EQ(run({"common", "--min=3"}),
              "3 7,8,100000001 100000013 Алексей Кузнецов https://vk.com/id100000013\n");
    // Only the lists of the members named are compared. Friends 9 and 100000011 are each on just
    // one of these two, so they drop out.
    EXPECT_EQ(run({"common", "7", "100000001"}),
              "2 7,100000001 100000013 Алексей Кузнецов https://vk.com/id100000013\n");
    // The lists as they stood on the second night: 7 and 8 were not recorded yet, -5 lists nobody.
    EXPECT_EQ(run({"common", "--at=2026-03-02T12:00:00Z"}), "");
    // At that time only 100000001 and -5 had been recorded. Member -5 counts as one of the two
    // although its list is empty, and 3 lists cannot be had from 2 members.
    EXPECT_EQ(run({"common", "--min=3", "--at=2026-03-02T12:00:00Z"}),
              "error: Friends on at least 3 lists need 3 members; 2 recorded.");
    // The four are 7, 8, 100000001 and -5. Asking for more lists than there are members is an
    // error, not an empty answer.
    EXPECT_EQ(run({"common", "--min=5"}), "error: Friends on at least 5 lists need 5 members; 4 recorded.");
    // When members are named, the message counts those given and not all that are recorded.
    EXPECT_EQ(run({"common", "--min=3", "7", "8"}),
              "error: Friends on at least 3 lists need 3 members; 2 given.");
    EXPECT_EQ(run({"common", "7", "70"}), "error: No list of 70 is recorded in the history.");
}

}  // namespace
