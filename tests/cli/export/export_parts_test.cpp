// vkfriends-export's front, the parts that need no server: the id list, where the lists go, the
// options, the progress, the stop signals.
#include "base/safe_text.h"
#include "base/standard_descriptors.h"
#include "cli/export/id_input.h"
#include "cli/export/list_destination.h"
#include "cli/export/options.h"
#include "cli/export/output_kind.h"
#include "cli/export/progress.h"
#include "cli/export/stop_signals.h"
#include "cli/member_id.h"
#include "cli/usage_error.h"
#include "export/safe_file_write.h"
#include "tests/support/command_line.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// --- the id list behind -i -------------------------------------------------------------------

class IdList : public ::testing::Test {
  protected:
    // The temporary stream is destroyed at the end of its statement, so the bytes are flushed and
    // the file closed before the path is handed back. Binary mode keeps "\r\n" and NUL bytes as
    // given. Writing to a name again replaces what was there.
    std::string write(const std::string& name, const std::string& bytes) {
        auto path = (dir_.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The ids read are thrown away; what counts is the message of the usage error, which the tests
    // compare in full, path and line number included.
    static std::string problem(const std::string& path) {
        return vkf::test::usage_problem_of([&] { vkf::read_id_list(path); });
    }

    // Googletest builds a new fixture for each test, so files of the same name in two tests never
    // meet.
    vkf::test::TempDir dir_;
};

// An id given twice stays twice and in its place: dropping repeats is not the reader's work. The
// carriage return after "-5" is trimmed like a blank.
TEST_F(IdList, SkipsBlankAndCommentLinesAndTrimsBlanks) {
    const auto path = write("ids.txt",
                            "# nightly list\n"
                            "100000001\n"
                            "\n"
                            "   \t\n"
                            "  100000002\t \n"
                            "   # indented comment\n"
                            "-5\r\n"
                            "100000001\n"
                            "7");  // no line feed at the end
    // Nine lines give five ids: two lines are comments, two are blank, and the last one counts
    // although no line feed ends it.
    EXPECT_EQ(vkf::read_id_list(path),
              (std::vector<std::string>{"100000001", "100000002", "-5", "100000001", "7"}));
    // A list without a single id is an empty result here, not an error.
    EXPECT_EQ(vkf::read_id_list(write("empty.txt", "")), std::vector<std::string>{});
    EXPECT_EQ(vkf::read_id_list(write("comments.txt", "# a\n\n#b")), std::vector<std::string>{});
}

// Editors on some systems start a text file with a UTF-8 byte-order mark; it is no part of the
// first id. Anywhere else it is as wrong as any other character.
TEST_F(IdList, AByteOrderMarkAtTheStartIsSkipped) {
    // Joined to the rest with + at run time, not written in one literal with it: a hex escape
    // takes in every hex digit that follows, so "\xBF" right before "100000001" would be read as
    // one far too large escape.
    const std::string mark = "\xEF\xBB\xBF";
    EXPECT_EQ(vkf::read_id_list(write("marked.txt", mark + "100000001\n2\n")),
              (std::vector<std::string>{"100000001", "2"}));
    EXPECT_EQ(vkf::read_id_list(write("marked-comment.txt", mark + "# list\n3")),
              std::vector<std::string>{"3"});
    EXPECT_EQ(vkf::read_id_list(write("mark-only.txt", mark)), std::vector<std::string>{});
    const auto later = write("later.txt", "1\n" + mark + "2\n");
    EXPECT_EQ(problem(later),
              later + ":2: \"" + mark +
                  "2\" is not a member id: an id is decimal digits, with \"-\" in front for a "
                  "negative one");
    // Through a pipe that hands it over a byte at a time.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Six bytes go out one by one, so a read can end inside the three-byte mark; a reader that
    // judged the start by its first read alone would miss it. The close at the end is what lets
    // the reader see the end of the input and return.
    std::thread writer([&] {
        for (const char c : mark + "5\n6") {
            [[maybe_unused]] const ssize_t sent = ::write(pipe_ends[1], &c, 1);
            std::this_thread::sleep_for(1ms);
        }
        close(pipe_ends[1]);
    });
    // The name given with the descriptor stands where the path would in a message. Reading comes
    // before the join because it ends only once the writer has closed its end.
    EXPECT_EQ(vkf::read_id_list(pipe_ends[0], "standard input"), (std::vector<std::string>{"5", "6"}));
    writer.join();
    close(pipe_ends[0]);
}

// Reading stops at the first line that breaks a rule, and that line's number, counted from 1, goes
// into the message.
TEST_F(IdList, NamesTheFileAndLineOfTheFirstFault) {
    const std::string not_an_id =
        " is not a member id: an id is decimal digits, with \"-\" in front for a negative one";
    struct Case {
        const char* name;
        std::string bytes;
        std::string suffix;  // after the path
    };
    const std::vector<Case> cases{
        {"bad id on line 3", "1\n\nabc\n4\n", ":3: \"abc\"" + not_an_id},
        {"comment after an id", "1 # me\n", ":1: \"1 # me\"" + not_an_id},
        {"two ids on a line", "1 2\n", ":1: \"1 2\"" + not_an_id},
        {"NUL inside", std::string("12\0003\n", 5), ":1: \"12?3\"" + not_an_id},
        {"too long a line", "1\n" + std::string(vkf::max_id_line_bytes + 1, '#') + "\n",
         ":2: the line is longer than 4096 bytes"},
        {"too long, no line end", "1\n2\n" + std::string(vkf::max_id_line_bytes + 1, ' '),
         ":3: the line is longer than 4096 bytes"},
        {"21 digits", "1\n123456789012345678901\n",
         ":2: \"123456789012345678901\" is not a member id: it has more than 20 digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write("list", c.bytes);
        EXPECT_EQ(problem(path), path + c.suffix);
    }
    // A line of exactly the largest length is read.
    EXPECT_EQ(vkf::read_id_list(write("long", std::string(vkf::max_id_line_bytes - 1, ' ') + "1\n")),
              std::vector<std::string>{"1"});
}

// Both limits are totals for the whole input, so their messages name the list but no line.
TEST_F(IdList, RefusesTooManyIdsAndTooMuchInput) {
    std::string many;
    for (std::size_t i = 0; i < vkf::max_listed_ids; ++i) {
        many += std::to_string(i + 1) + "\n";
    }
    // Exactly the largest number of ids, 1 to 100000, is still accepted.
    EXPECT_EQ(vkf::read_id_list(write("full", many)).size(), vkf::max_listed_ids);
    // The id added is a repeat of one already listed, which shows that the limit counts entries
    // and not distinct members.
    const auto over = write("over", many + "5\n");
    EXPECT_EQ(problem(over), over + ": more than 100000 ids");
    // Blank lines hold no ids, but a list cannot grow without end.
    const auto blanks = write("blanks", std::string(vkf::max_id_list_bytes + 1, '\n'));
    EXPECT_EQ(problem(blanks), blanks + ": more than 16 MiB of input");
}

// The system's own reason ends the message, and no line number is given since no line was read.
TEST_F(IdList, AFileThatCannotBeReadIsAUsageError) {
    const auto missing = (dir_.path() / "missing").string();
    EXPECT_EQ(problem(missing), "Cannot read the ids from \"" + missing + "\": No such file or directory");
    // On Linux a folder can be opened for reading and only the read itself fails, so a check of
    // the open alone would not notice it.
    EXPECT_EQ(problem(dir_.path().string()),
              "Cannot read the ids from \"" + dir_.path().string() + "\": Is a directory");
}

TEST_F(IdList, AFifoIsReadWholeAsItsWriterSends) {
    const auto fifo = (dir_.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens without a writer there, so its first read would find nothing; it must wait
    // for the data and then read on until the writer hangs up.
    std::optional<std::vector<std::string>> ids;
    // The thread fills `ids`, which this one looks at only after the join; before that, touching
    // it would be a data race.
    std::thread reader([&] { ids = vkf::read_id_list(fifo); });
    const int writer = open(fifo.c_str(), O_WRONLY);  // waits for the reader
    ASSERT_GE(writer, 0);
    // The first piece ends in the middle of an id: its "2" has no line feed yet and must be kept
    // until the "3" of the next piece makes it "23".
    ASSERT_EQ(::write(writer, "1\n2", 3), 3);
    std::this_thread::sleep_for(50ms);  // the rest comes in a second piece
    ASSERT_EQ(::write(writer, "3\n4\n", 4), 4);
    close(writer);
    reader.join();
    // "23" is the telling entry: a reader that took the end of a piece for the end of a line would
    // give "2" and "3".
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "23", "4"}));
}

TEST_F(IdList, StandardInputIsReadThroughItsDescriptor) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Seven bytes fit into the pipe's buffer, so this thread can write them all before anyone
    // reads.
    ASSERT_EQ(::write(pipe_ends[1], "5\n#x\n6\n", 7), 7);
    // Without this close the pipe would still have a writer, and the read below would wait for
    // more input forever.
    close(pipe_ends[1]);
    EXPECT_EQ(vkf::read_id_list(pipe_ends[0], "standard input"), (std::vector<std::string>{"5", "6"}));
    close(pipe_ends[0]);

    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], "5\nx\n", 4), 4);
    close(pipe_ends[1]);
    // Caught by hand because problem() takes only a path, while this call gives a descriptor and
    // the name to show for it.
    try {
        vkf::read_id_list(pipe_ends[0], "standard input");
        ADD_FAILURE() << "no error";
    } catch (const vkf::UsageError& error) {
        EXPECT_STREQ(
            error.what(),
            "standard input:2: \"x\" is not a member id: an id is decimal digits, with \"-\" in front for a "
            "negative one");
    }
    close(pipe_ends[0]);
}

// --- where the lists go ------------------------------------------------------------------------

// Runs `work` in a child process (for what this one must not do to itself: give up root, close its
// standard descriptors, enter a mount namespace) and returns what it answered.
std::string in_child(const std::function<std::string()>& work) {
    // The child's answer comes back through this pipe, since after the fork nothing it changes in
    // its memory reaches the parent.
    int report[2];
    if (pipe(report) != 0) {
        return "pipe failed";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const std::string answer = work();
        // The answer goes out in one write. A child that dies before this point leaves an empty
        // answer, which then fails the caller's comparison.
        [[maybe_unused]] const ssize_t sent = ::write(report[1], answer.data(), answer.size());
        // Ends the child without exit handlers and without flushing stdio buffers. The fork copied
        // both from the test program, and a normal exit would run and print them a second time.
        std::_Exit(0);
    }
    // The parent has to give up its own write end, or the loop below would never see the end of
    // the input.
    close(report[1]);
    std::string answer;
    std::array<char, 4096> buffer{};
    // Reads until the child has closed its end, and only then waits for it. The other way round, a
    // child with an answer larger than the pipe's buffer would hang in its write while the parent
    // hung in its wait.
    for (ssize_t n = 0; (n = ::read(report[0], buffer.data(), buffer.size())) > 0;) {
        answer.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(report[0]);
    // Collects the ended child so that no zombie stays; its exit status is not looked at, only its
    // answer counts.
    waitpid(child, nullptr, 0);
    return answer;
}

// Goes through both steps, preparing the folder and saving one list, and returns the message of
// whichever throws. On success the list stays in the folder as "100000001.txt", where the caller
// can look for it.
std::string folder_problem(const std::filesystem::path& folder) {
    try {
        const vkf::SaveList save = vkf::save_to_folder(folder, ".txt");
        save("100000001", "1 A B https://vk.com/id1\n");
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// A symbolic link that points at nothing yet names the folder to make, as it would name a file.
TEST(ListDestination, ADanglingLinkGetsItsTargetMade) {
    const vkf::test::TempDir dir;
    const std::filesystem::path& top = dir.path();
    // The first link of a case must be the one `given` names, because the test looks at that one
    // afterwards.
    struct Case {
        const char* name;
        std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links;  // link, target
        std::filesystem::path given;
        std::filesystem::path made;
    };
    // A relative target counts from the folder that holds the link, not from the current
    // directory: "lists" in top/dlink means top/lists. In the chain, "one" leads to "two" and that
    // to "sub/three", where neither "sub" nor "three" exists yet.
    const std::vector<Case> cases{
        {"relative", {{top / "dlink", "lists"}}, top / "dlink", top / "lists"},
        {"absolute, into missing folders",
         {{top / "abs", top / "a" / "b" / "c"}},
         top / "abs",
         top / "a" / "b" / "c"},
        {"a chain of two",
         {{top / "one", "two"}, {top / "two", "sub/three"}},
         top / "one",
         top / "sub" / "three"},
        {"given with a slash at the end", {{top / "slashed", "target"}}, top / "slashed/", top / "target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, target] : c.links) {
            // The target comes first here, the link's own name second; the target need not exist.
            std::filesystem::create_symlink(target, link);
        }
        EXPECT_EQ(folder_problem(c.given), "(no error)");
        // The link must still be a link: replacing it with a real folder would also let the save
        // succeed.
        EXPECT_TRUE(std::filesystem::is_symlink(c.links.front().first));
        // Opened under the target's name rather than through the link, which proves that the
        // folder was made at the right place.
        std::ifstream saved(c.made / "100000001.txt");
        std::string line;
        EXPECT_TRUE(std::getline(saved, line));
        EXPECT_EQ(line, "1 A B https://vk.com/id1");
    }
    // Two links that name each other lead to no folder at all, so following them has to end in an
    // error instead of going round without end.
    std::filesystem::create_symlink("loop-b", top / "loop-a");
    std::filesystem::create_symlink("loop-a", top / "loop-b");
    EXPECT_EQ(folder_problem(top / "loop-a"), "Unable to create folder \"" + (top / "loop-a").string() +
                                                  "\": Too many levels of symbolic links");
}

// A folder the lists cannot go to is found before the first request, not at the first save.
TEST(ListDestination, AFolderThatCannotBeWrittenIsRefusedAtOnce) {
    const vkf::test::TempDir dir;
    // The other user must be able to pass through the outer folder, or the refusal would come from
    // there and not from the missing write permission on "locked".
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    const std::filesystem::path locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    // Nobody has the write bit, not even the owner, so the result is the same when the tests run
    // as an ordinary user and the child changes nothing.
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                    std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const std::string as_other_user = in_child([&] {
        // Permission bits do not hold root back, so a child running as root becomes another user
        // first. The group has to change before the user: once root is given up, setgid would be
        // refused.
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
                return std::string("could not become nobody");
            }
        }
        return folder_problem(locked);
    });
    EXPECT_EQ(as_other_user, "Unable to write to folder \"" + locked.string() + "\": Permission denied");

    const std::filesystem::path mounted = dir.path() / "read-only";
    std::filesystem::create_directory(mounted);
    // Needs the right to mount, which many machines refuse. The child can only report that as text
    // beginning with "SKIP: ", since a skip declared in it would not reach the parent's test.
    const std::string read_only = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0) {
            return std::string("SKIP: this machine refuses private mount namespaces: ") +
                   std::strerror(errno);
        }
        // Making every mount private comes first, so that the tmpfs does not spread to the
        // namespace the tests run in. The mount goes away with the namespace when the child ends.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mounted.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
            return std::string("SKIP: cannot mount a read-only tmpfs: ") + std::strerror(errno);
        }
        return folder_problem(mounted);
    });
    // The prefix is six characters long, and what follows it is the reason shown. By now the check
    // on permissions above has already been made.
    if (read_only.starts_with("SKIP: ")) {
        GTEST_SKIP() << read_only.substr(6);
    }
    // A read-only file system refuses root as well, so this half needs no change of user.
    EXPECT_EQ(read_only, "Unable to write to folder \"" + mounted.string() + "\": Read-only file system");
}

// Started with standard output closed, the program's list must not go into whatever file took
// descriptor 1; with all three closed, no file, pipe or socket opened later takes 0, 1 or 2.
TEST(StandardDescriptors, ClosedOnesAreReopenedOnDevNullAndTheListRefused) {
    // Done in a child because closing the three descriptors here would cut off the test program's
    // own output.
    const std::string outcome = in_child([] {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        vkf::reopen_closed_standard_descriptors();
        std::string answer;
        // For a device node st_rdev tells which device it stands for, so equal values mean that
        // the descriptor is open on /dev/null.
        struct stat null {};
        stat("/dev/null", &null);
        for (int fd = 0; fd < 3; ++fd) {
            struct stat standard {};
            answer += fstat(fd, &standard) == 0 && standard.st_rdev == null.st_rdev ? "null " : "other ";
            // The descriptor is open again by now, so asking the system would not tell;
            // closed_at_start answers from what was found when they were reopened.
            answer += vkf::closed_at_start(fd) ? "closed, " : "open, ";
        }
        // The system hands out the lowest free number, so one above 2 proves that 0, 1 and 2 are
        // all taken.
        const int next = open("/dev/zero", O_RDONLY);
        answer += next > STDERR_FILENO ? "next above 2, " : "next " + std::to_string(next) + ", ";
        // Descriptor 1 is open on /dev/null, which would swallow the list and report success. The
        // error has to be raised on purpose, worded as for a descriptor that is not open.
        try {
            vkf::save_to_standard_output()("1", "1 A B https://vk.com/id1\n");
            answer += "saved";
        } catch (const std::exception& error) {
            answer += error.what();
        }
        return answer;
    });
    EXPECT_EQ(
        outcome,
        "null closed, null closed, null closed, next above 2, Could not write to standard output: Bad file "
        "descriptor");

    // The counterpart: with standard output open from the start, the same call must not mark it as
    // closed. It runs in a child so that this process keeps its own state.
    const std::string open_ones = in_child([] {
        vkf::reopen_closed_standard_descriptors();
        return std::string(vkf::closed_at_start(STDOUT_FILENO) ? "closed" : "open");
    });
    EXPECT_EQ(open_ones, "open");
}

// --- options ---------------------------------------------------------------------------------

vkf::Options parse(std::vector<std::string> args) {
    return vkf::test::parse_command_line("vkfriends-export", std::move(args), vkf::parse_options);
}

// The options parsed are dropped; only the usage error's message is returned.
std::string usage_problem(const std::vector<std::string>& args) {
    return vkf::test::usage_problem_of([&] { parse(args); });
}

TEST(Options, ReadsEveryOptionInItsLongAndShortForm) {
    const vkf::Options all = parse({"-o", "out", "--rate", "7", "-q", "--debug-log=dbg", "100000001"});
    EXPECT_EQ(all.ids, std::vector<std::string>{"100000001"});
    EXPECT_EQ(all.output, "out");
    EXPECT_EQ(all.rate, 7);
    EXPECT_TRUE(all.quiet);
    EXPECT_EQ(all.debug_log, "dbg");
    EXPECT_EQ(all.input, std::nullopt);

    // "-" is kept as it was typed; what it stands for is decided later. With --input the ids come
    // from the list, so `ids` stays empty and that is no mistake.
    const vkf::Options long_forms = parse({"--output=dir", "--input", "-", "--rate=0", "--quiet"});
    EXPECT_EQ(long_forms.output, "dir");
    EXPECT_EQ(long_forms.input, "-");
    EXPECT_EQ(long_forms.rate, 0);
    EXPECT_TRUE(long_forms.quiet);
    EXPECT_TRUE(long_forms.ids.empty());

    const vkf::Options defaults = parse({"5"});
    EXPECT_EQ(defaults.rate, 3);
    EXPECT_FALSE(defaults.quiet);
    EXPECT_EQ(defaults.output, std::nullopt);
    EXPECT_EQ(defaults.debug_log, std::nullopt);

    // These values and the rate of 3 above are also stated in the help text, so a change to one
    // needs a change to the other.
    EXPECT_EQ(defaults.batch, 25U);
    EXPECT_EQ(defaults.format, vkf::ListFormat::lines);
    EXPECT_FALSE(defaults.skip_existing);
    // 1 and, below, 25 are the two ends of the range --batch takes.
    const vkf::Options batching =
        parse({"--batch=1", "--format", "csv", "--skip-existing", "-o", "d", "1", "2"});
    EXPECT_EQ(batching.batch, 1U);
    EXPECT_EQ(batching.format, vkf::ListFormat::csv);
    EXPECT_TRUE(batching.skip_existing);
    EXPECT_EQ(parse({"--batch", "25", "--format=jsonl", "1"}).format, vkf::ListFormat::jsonl);
    EXPECT_EQ(parse({"--format=lines", "1"}).format, vkf::ListFormat::lines);

    // Negative ids after "--", in their order among the others.
    EXPECT_EQ(parse({"-o", "d", "1", "--", "-5", "2"}).ids, (std::vector<std::string>{"1", "-5", "2"}));
    // --history alone names the default history; its file only comes after "=".
    EXPECT_FALSE(defaults.history);
    const vkf::Options history = parse({"--history", "5"});
    EXPECT_TRUE(history.history);
    EXPECT_EQ(history.history_file, std::nullopt);
    EXPECT_EQ(history.ids, std::vector<std::string>{"5"});
    const vkf::Options history_file = parse({"--history=h.sqlite", "5"});
    EXPECT_TRUE(history_file.history);
    EXPECT_EQ(history_file.history_file, "h.sqlite");

    // -h and --version win over everything else, even a mistake.
    EXPECT_TRUE(parse({"-h"}).help);
    // "x" and "y" are no ids and would be refused on their own, as would "--rate=x" in the next
    // line.
    EXPECT_TRUE(parse({"--help", "x", "y"}).help);
    EXPECT_TRUE(parse({"--version", "--rate=x"}).version);
}

TEST(Options, MistakesAreUsageErrorsNamingWhatIsWrong) {
    const std::string not_an_id =
        " is not a member id: an id is decimal digits, with \"-\" in front for a negative one";
    const std::string lines_to_one_output =
        "Several ids or -i with -o - need --format=csv or --format=jsonl, which put every list in one table";
    const std::string not_one_file_each =
        "--skip-existing looks for each member's own file: it needs -o FILE for one id or -o FOLDER, not "
        "standard output or one table for all";
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // "1" and "01" are one member, but "2" makes them several again. "-1" after --rate is taken as
    // its value and refused as a number, while "-5" where an option may stand is read as an
    // option. Numbers must be whole words: "5x", "+3" and an empty value fail, and 99999999999 is
    // refused rather than cut down. An abbreviation is named in full in the message, as "--out"
    // becomes --output. --depth=2 needs a folder even for one id, since each friend gets a file.
    const std::vector<Case> cases{
        {{}, "no member id given"},
        {{"-q"}, "no member id given"},
        {{"1", "2"}, "several ids need -o FOLDER for the lists"},
        {{"1", "01", "2"}, "several ids need -o FOLDER for the lists"},
        {{"-i", "ids.txt"}, "-i needs -o FOLDER for the lists"},
        {{"-i", "ids.txt", "-o", "d", "1"}, "give either ids or -i FILE, not both"},
        {{"-o", "", "1"}, "-o wants a path"},
        {{"--history=", "1"}, "--history= wants a path"},
        {{"abc"}, "\"abc\"" + not_an_id},
        {{"-o", "d", "1", "+2"}, "\"+2\"" + not_an_id},
        {{"-o", "d", "1", "--", "-"}, "\"-\"" + not_an_id},
        {{"1.5"}, "\"1.5\"" + not_an_id},
        {{"1234567890123456789012"},
         "\"1234567890123456789012\" is not a member id: it has more than 20 digits"},
        {{"-5"}, "Unknown option -5 (put negative ids after \"--\")"},
        {{"-x", "1"}, "Unknown option -x"},
        {{"--frobnicate", "1"}, "Unknown option --frobnicate"},
        {{"1", "-o"}, "Missing argument for -o"},
        {{"1", "--rate"}, "Missing argument for --rate"},
        {{"--rate", "-1", "1"},
         "--rate wants a whole number of requests per second (0: no limit), not \"-1\""},
        {{"--rate=x", "1"}, "--rate wants a whole number of requests per second (0: no limit), not \"x\""},
        {{"--rate=2.5", "1"},
         "--rate wants a whole number of requests per second (0: no limit), not \"2.5\""},
        {{"--rate=", "1"}, "--rate wants a whole number of requests per second (0: no limit), not \"\""},
        {{"--rate=+3", "1"}, "--rate wants a whole number of requests per second (0: no limit), not \"+3\""},
        {{"--rate=99999999999", "1"},
         "--rate wants a whole number of requests per second (0: no limit), not \"99999999999\""},
        {{"--depth=3", "-o", "d", "1"}, "--depth wants 1 or 2, not \"3\""},
        {{"--depth=", "-o", "d", "1"}, "--depth wants 1 or 2, not \"\""},
        {{"--depth=2", "1"}, "--depth=2 saves every friend's list in a file of its own: it needs -o FOLDER"},
        {{"--depth=2", "--format=csv", "-o", "all.csv", "1"},
         "--depth=2 saves every friend's list in a file of its own: it needs -o FOLDER"},
        {{"--depth=2", "-o", "-", "1"},
         "--depth=2 saves every friend's list in a file of its own: it needs -o FOLDER"},
        {{"--batch=0", "1"}, "--batch wants a number of members from 1 to 25, not \"0\""},
        {{"--batch=26", "1"}, "--batch wants a number of members from 1 to 25, not \"26\""},
        {{"--batch=-1", "1"}, "--batch wants a number of members from 1 to 25, not \"-1\""},
        {{"--batch=", "1"}, "--batch wants a number of members from 1 to 25, not \"\""},
        {{"--batch=5x", "1"}, "--batch wants a number of members from 1 to 25, not \"5x\""},
        {{"1", "--batch"}, "Missing argument for --batch"},
        {{"--format=CSV", "1"}, "--format wants lines, csv or jsonl, not \"CSV\""},
        {{"--format=json", "1"}, "--format wants lines, csv or jsonl, not \"json\""},
        {{"--skip-existing", "1"}, "--skip-existing needs -o for the lists"},
        // The forms getopt reads, and what it cannot.
        {{"--h", "1"}, "Ambiguous option --h: it could be --history or --help"},
        {{"--quiet=yes", "1"}, "--quiet takes no value"},
        {{"--frobnicate=3", "1"}, "Unknown option --frobnicate"},
        {{"-q", "-100000001"}, "Unknown option -100000001 (put negative ids after \"--\")"},
        {{"1", "--out"}, "Missing argument for --output"},
        {{"1", "-qo"}, "Missing argument for -o"},
        {{"-o", "d", "1", "--", "-q"}, "\"-q\"" + not_an_id},
        // Standard output or one table, and what cannot go there.
        {{"-o", "-", "1", "2"}, lines_to_one_output},
        {{"-o-", "-i", "ids.txt"}, lines_to_one_output},
        {{"--format=csv", "--skip-existing", "-o", "all.csv", "1", "2"}, not_one_file_each},
        {{"--format=jsonl", "--skip-existing", "-o", "-", "1", "2"}, not_one_file_each},
        {{"--skip-existing", "-o", "-", "1"}, not_one_file_each},
    };
    for (const auto& c : cases) {
        // Each word is put in brackets so that an empty one shows when a case fails: -o with an
        // empty path reads "[-o] [] [1]".
        std::string joined;
        for (const auto& arg : c.args) {
            joined += "[" + arg + "] ";
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(usage_problem(c.args), c.problem);
    }
}

// Every form getopt_long reads: a short option's value attached or in the next word, a long option
// abbreviated, "--" ending the options; parsed again and again in one process, as the tests do.
TEST(Options, TakesTheFormsOfGetopt) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> output;
        std::vector<std::string> ids;
    };
    // In "-qoa.txt" the q takes no value, so o follows in the same word and takes the rest. Ids
    // may stand before, between and after options and keep their order: "3 -o d 1 -- 2" gives 3,
    // 1, 2. After "--" even "-1" is an id.
    const std::vector<Case> cases{
        {{"-oa.txt", "1"}, "a.txt", {"1"}},
        {{"--out=a.txt", "1"}, "a.txt", {"1"}},
        {{"--outp", "a.txt", "1"}, "a.txt", {"1"}},
        {{"1", "-qoa.txt"}, "a.txt", {"1"}},
        {{"-o", "-", "1"}, "-", {"1"}},
        {{"--", "-5"}, std::nullopt, {"-5"}},
        {{"-o", "d", "7", "--", "-5", "-1"}, "d", {"7", "-5", "-1"}},
        {{"3", "-o", "d", "1", "--", "2"}, "d", {"3", "1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const vkf::Options options = parse(c.args);
        EXPECT_EQ(options.output, c.output);
        EXPECT_EQ(options.ids, c.ids);
    }
    // Each abbreviation fits just one option. "--hist" is long enough for that, while "--h" would
    // also fit --help.
    const vkf::Options abbreviated =
        parse({"--q", "--form", "csv", "--bat=2", "--hist", "--ra=0", "-o", "d", "1", "2"});
    EXPECT_TRUE(abbreviated.quiet);
    EXPECT_EQ(abbreviated.format, vkf::ListFormat::csv);
    EXPECT_EQ(abbreviated.batch, 2U);
    EXPECT_TRUE(abbreviated.history);
    EXPECT_EQ(abbreviated.rate, 0);
    // A value after "=" still belongs to the option when its name is shortened.
    EXPECT_EQ(parse({"--hist=h.sqlite", "5"}).history_file, "h.sqlite");
}

// Where -o sends the lists.
TEST(Options, OutputIsAFileAFolderStandardOutputOrOneTable) {
    const vkf::test::TempDir dir;
    const std::string folder = dir.path().string();
    // An existing folder whose name looks like a table's file, to show that what is on disk
    // outweighs the name.
    const std::string folder_like_a_table = (dir.path() / "all.csv").string();
    std::filesystem::create_directory(folder_like_a_table);
    using Kind = vkf::OutputKind;
    struct Case {
        std::vector<std::string> args;
        Kind kind;
    };
    // Several ids with -o give one table only when the name's ending fits the format: jsonl with
    // "all.csv" is a folder, and so is "all.csv" without --format. A slash at the end means a
    // folder even if none exists, and -i counts as several ids. "1" and "01" are one member and
    // stay a file. The relative names rely on no folder called "f.txt", "all.csv" or "all.jsonl"
    // in the current directory.
    const std::vector<Case> cases{
        {{"1"}, Kind::standard_output},
        {{"-o", "-", "1"}, Kind::standard_output},
        {{"--format=csv", "-o", "-", "1"}, Kind::standard_output},
        {{"-o", "f.txt", "1"}, Kind::file},
        {{"-o", "f.txt", "1", "01"}, Kind::file},
        {{"1", "001"}, Kind::standard_output},
        {{"--format=csv", "-o", "all.csv", "7", "07"}, Kind::file},
        {{"--format=csv", "-o", "all.csv", "1"}, Kind::file},
        {{"-o", folder, "1"}, Kind::folder},
        {{"-o", "new/", "1"}, Kind::folder},
        {{"-o", "d", "1", "2"}, Kind::folder},
        {{"-o", "all.csv", "1", "2"}, Kind::folder},
        {{"--format=jsonl", "-o", "all.csv", "1", "2"}, Kind::folder},
        {{"--format=csv", "-o", "all.csv/", "1", "2"}, Kind::folder},
        {{"--format=csv", "-o", folder_like_a_table, "1", "2"}, Kind::folder},
        {{"--format=csv", "-o", "all.csv", "1", "2"}, Kind::table_file},
        {{"--format=csv", "-o", "all.csv", "-i", "ids.txt"}, Kind::table_file},
        {{"--format=jsonl", "-o", "all.jsonl", "1", "2"}, Kind::table_file},
        {{"--format=csv", "-o", "-", "1", "2"}, Kind::table_to_standard_output},
        {{"--format=jsonl", "-o-", "-i", "-"}, Kind::table_to_standard_output},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) {
            joined += "[" + arg + "] ";
        }
        SCOPED_TRACE(joined);
        EXPECT_EQ(vkf::output_kind(parse(c.args)), c.kind);
    }
}

TEST(Options, HelpStatesTheLimitsTheProgramKeeps) {
    const std::string help = vkf::help_text;
    // The limits are built from the constants the program uses, so changing one without the help
    // text fails here. "default 3" and "1 to 25" are plain text and have to be changed by hand.
    // Every entry is spelled as a std::string because the list in the braces must have one type.
    for (const std::string& needle :
         {std::string("at most ") + std::to_string(vkf::max_id_digits),
          std::to_string(vkf::max_listed_ids) + " ids", std::to_string(vkf::max_id_line_bytes) + " bytes",
          std::to_string(vkf::max_id_list_bytes / (std::size_t{1024} * 1024)) + " MiB",
          std::string("default 3"), std::string("--debug-log=FILE"), std::string("-i, --input=FILE"),
          std::string("-o, --output=PATH"), std::string("--batch=N"), std::string("1 to 25"),
          std::string("--format=FORMAT"), std::string("--skip-existing")}) {
        EXPECT_NE(help.find(needle), std::string::npos) << needle;
    }
}

// --- progress --------------------------------------------------------------------------------

std::string progress_of(vkf::Progress::Style style) {
    char* text = nullptr;
    std::size_t size = 0;
    // The stream writes into memory it allocates itself; `text` and `size` are only reliable after
    // a flush or a close, so they are not read before the fclose below.
    std::FILE* out = open_memstream(&text, &size);
    {
        // The inner block ends the progress object before the stream is closed, since it holds
        // that stream and must not outlive it.
        vkf::Progress progress(out, style);
        progress.saved(1, 3, "100000001", 345);
        // The line break inside the message must come out as one space, so that each failure stays
        // on a line of its own.
        progress.failed("100000003", "Socket Error # 104\r\nConnection reset by peer.");
        progress.saved(3, 3, "-7", 0);
        // The order is members, saved, failed, stop signal, skipped. What is left over counts as
        // not tried: 300 - 11 - 1 = 288, and with 5 skipped 283. In the last call 295 + 5 makes
        // 300 and no signal came, so that part is left out. Four totals from one object only serve
        // to show the forms together.
        progress.finished({3, 2, 1, 0});
        progress.finished({300, 11, 1, SIGINT});
        progress.finished({300, 11, 1, SIGTERM, 5});
        progress.finished({300, 295, 0, 0, 5});
    }
    (void)std::fclose(out);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);  // open_memstream's buffer
    return {owned.get(), size};
}

TEST(Progress, EachStyleWritesItsOwnLines) {
    EXPECT_EQ(progress_of(vkf::Progress::Style::lines),
              "[1/3] 100000001: 345 friends\n"
              "100000003: Socket Error # 104 Connection reset by peer.\n"
              "[3/3] -7: 0 friends\n"
              "3 members: 2 saved, 1 failed\n"
              "300 members: 11 saved, 1 failed, 288 not tried (interrupted)\n"
              "300 members: 11 saved, 1 failed, 5 skipped, 283 not tried (interrupted)\n"
              "300 members: 295 saved, 0 failed, 5 skipped\n");
    // "\r\033[K" goes back to the start of the line and erases it. A saved member's line has no
    // line feed, so the next one overwrites it; a failure ends with one and stays on the screen.
    // Only the first total has a line to erase, the later ones start on a fresh one.
    EXPECT_EQ(progress_of(vkf::Progress::Style::in_place),
              "\r\033[K[1/3] 100000001: 345 friends"
              "\r\033[K100000003: Socket Error # 104 Connection reset by peer.\n"
              "\r\033[K[3/3] -7: 0 friends"
              "\r\033[K3 members: 2 saved, 1 failed\n"
              "300 members: 11 saved, 1 failed, 288 not tried (interrupted)\n"
              "300 members: 11 saved, 1 failed, 5 skipped, 283 not tried (interrupted)\n"
              "300 members: 295 saved, 0 failed, 5 skipped\n");
    // Quiet drops the counts and the totals but never a failure.
    EXPECT_EQ(progress_of(vkf::Progress::Style::quiet),
              "100000003: Socket Error # 104 Connection reset by peer.\n");
}

// --- stop signals ----------------------------------------------------------------------------

TEST(StopSignals, TheFirstSignalAsksToStopAndCutsAPauseShort) {
    // The second round also shows that a new StopSignals object starts from nothing: received() is
    // 0 again although the first round ended with SIGINT.
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        const vkf::StopSignals signals;
        EXPECT_EQ(vkf::StopSignals::received(), 0);
        EXPECT_TRUE(vkf::pause_unless_stopped(1ms));

        // From another thread, aimed at this one, while it waits out a long pause.
        const pthread_t waiter = pthread_self();
        // The delay gives the pause time to begin. The signal is aimed at the waiting thread
        // because one sent to the whole process could be handled by the sender, and then it would
        // not break off the other's sleep.
        std::thread sender([waiter, number] {
            std::this_thread::sleep_for(100ms);
            pthread_kill(waiter, number);
        });
        const auto started = std::chrono::steady_clock::now();
        // False means that the pause was cut short or that a stop had been asked for already; the
        // full pause above gave true.
        EXPECT_FALSE(vkf::pause_unless_stopped(30s));
        const auto waited = std::chrono::steady_clock::now() - started;
        sender.join();
        EXPECT_EQ(vkf::StopSignals::received(), number);
        // The signal comes after about 100 ms and the whole pause is 30 s; 20 s leaves a slow
        // machine much room and still tells the two apart.
        EXPECT_LT(waited, 20s) << "the pause ran on after the signal";
        // Once asked, every later pause ends at once.
        EXPECT_FALSE(vkf::pause_unless_stopped(30s));
    }
}

TEST(StopSignals, ASecondSignalEndsTheProgramAtOnce) {
    // The block runs in a child process, as it is meant to die. Only death by SIGINT itself
    // passes: exit code 3 means that the first signal was not recorded, 4 that the second did not
    // end the program.
    EXPECT_EXIT(
        {
            const vkf::StopSignals signals;
            (void)raise(SIGINT);
            if (vkf::StopSignals::received() != SIGINT) {
                std::_Exit(3);
            }
            (void)raise(SIGINT);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

// The stop signal both of the next test's signals are, for the handler that sends them.
int signal_to_send_twice = 0;

// A handler gets nothing but the signal's number, so the signal to send comes from the global.
// raise may be called inside a handler, and it returns only after the raised signal has been
// handled, so the two arrive one after the other, in the middle of the write that was interrupted.
extern "C" void send_two_stop_signals(int /*file_too_large*/) {
    (void)raise(signal_to_send_twice);
    (void)raise(signal_to_send_twice);
}

// Saves a list too large for the file size limit set here, whose signal sends two stop signals.
// Never returns.
[[noreturn]] void save_until_two_stop_signals(const std::string& path) {
    // 300000 bytes are saved below but a file may hold only 100000, so a later write has to bring
    // SIGXFSZ. Left alone, that signal would end the process before any stop signal was sent,
    // hence the handler. The limit covers the whole process and lowers the hard limit too, so this
    // must run in a child.
    const rlimit small{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0 || std::signal(SIGXFSZ, send_two_stop_signals) == SIG_ERR) {
        std::_Exit(3);
    }
    // Has to be in place before the save starts, or the first stop signal would end the program by
    // its default action and the test would say nothing about the second.
    const vkf::StopSignals signals;
    try {
        // Neither way out of this call is wanted: code 4 means that the save failed with an
        // exception, 5 that it finished. Both differ from death by the signal, so the test fails
        // on either.
        vkf::write_file_safely(path, std::string(300000, 'x'));
    } catch (...) {
        std::_Exit(4);
    }
    std::_Exit(5);
}

// Two signals in a row while a list is being written: the program ends at once, and the hidden
// file the list was going to is gone with it. A file size limit holds the save in the middle of
// its writing; its signal brings the two stop signals.
TEST(StopSignals, ASecondSignalInTheMiddleOfASaveLeavesNoHiddenFile) {
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        const vkf::test::TempDir dir;
        const std::string path = (dir.path() / "100000001.txt").string();
        // Set before the child is started, so that the handler there finds the signal of this
        // round.
        signal_to_send_twice = number;
        EXPECT_EXIT(save_until_two_stop_signals(path), ::testing::KilledBySignal(number), "");
        // Looked at from the parent, after the child is gone. An empty folder rules out both the
        // hidden file and a half-written list under its final name.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the hidden file was left behind";
    }
}

TEST(StopSignals, TheHandlersBeforeComeBackAfterwards) {
    struct sigaction before {};
    // With no new action given, sigaction only reports the current one and changes nothing.
    sigaction(SIGTERM, nullptr, &before);
    { const vkf::StopSignals signals; }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    // The object lived only inside its own braces, so its destructor has run and must have put
    // back the handler found before it.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
