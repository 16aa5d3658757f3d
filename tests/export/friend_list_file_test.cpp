/*
 * Checks vkf::write_friend_list_file on a real file system: the test text goes through
 * friend_list_text, is written, and is read back as raw bytes. Each test works in a temporary
 * folder of its own, which the fixture makes and removes. Failures are compared as exact message
 * text, so both the wording and the system's reason count. Where this process cannot play the part
 * itself, as an unprivileged user or the holder of a lock, a forked child does, with pipes
 * carrying answers and setting the order of steps.
 */
#include "export/friend_list_file.h"

#include "export/friend_list_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TUser user(const std::string& id, const std::string& full_name) {
    return TUser{id, "https://vk.com/id" + id, full_name};
}

// A file that cannot be opened also reads as an empty string, so comparing with "" does not prove
// that the file exists.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void save(const fs::path& path, const TUsers& users) {
    vkf::write_friend_list_file(path.string(), vkf::friend_list_text(users));
}

// Success gets a text of its own, so one string comparison covers both outcomes. Only exceptions
// derived from std::exception are turned into text.
std::string save_error(const fs::path& path, const TUsers& users) {
    try {
        save(path, users);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

class FriendListFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vkf-export-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and the pattern
        // is the real folder name only after it succeeds.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // A test may have taken write permission from the folder. Without giving it back, an
        // ordinary user could not remove what is inside.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(FriendListFile, WritesOneLinePerFriendByteForByte) {
    struct Case {
        const char* name;
        TUsers users;
        std::string bytes;
    };
    const std::array<Case, 4> cases{{
        {"empty list makes an empty file", {}, ""},
        {"three friends in list order",
         {user("3", "Ann Lee"), user("1", "Bob Stone"), user("2", "Cy Twig")},
         "3 Ann Lee https://vk.com/id3\n1 Bob Stone https://vk.com/id1\n2 Cy Twig https://vk.com/id2\n"},
        {"non-ASCII names kept as UTF-8 bytes",
         {user("5", "Иван Петров"), user("6", "Zoë Ångström"), user("7", "李 小龍")},
         "5 Иван Петров https://vk.com/id5\n6 Zoë Ångström https://vk.com/id6\n7 李 小龍 "
         "https://vk.com/id7\n"},
        {"negative and large ids, blanks inside the name",
         {user("-12", "Mary Ann Smith"), user("9007199254740993", " Odd  ")},
         "-12 Mary Ann Smith https://vk.com/id-12\n9007199254740993  Odd   "
         "https://vk.com/id9007199254740993\n"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so each save after the first also replaces the list before it.
        // In the last case the separators add to the name's own blanks: " Odd  " ends up with two
        // blanks before it and three after.
        const fs::path path = dir_ / "friends";
        save(path, c.users);
        EXPECT_EQ(read_bytes(path), c.bytes);
    }
}

TEST_F(FriendListFile, ReplacesALongerFileAndKeepsTheUmaskMode) {
    const fs::path path = dir_ / "friends.txt";
    // The new line is 25 bytes long, so without truncation 9975 of the old ones would follow it.
    // The temporary stream closes at the end of this statement, before the save.
    std::ofstream(path) << std::string(10000, 'x');
    save(path, {user("1", "A B")});
    EXPECT_EQ(read_bytes(path), "1 A B https://vk.com/id1\n");

    // The umask belongs to the whole process, so it is put back right after the save. A file asked
    // for with 0666 keeps 0666 & ~027 = 0640.
    const mode_t old_mask = ::umask(027);
    save(dir_ / "new.txt", {});
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
}

TEST_F(FriendListFile, LargeListIsWrittenWhole) {
    TUsers users;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        users.push_back(user(std::to_string(i), "Имя Фамилия"));
        expected += std::to_string(i) + " Имя Фамилия https://vk.com/id" + std::to_string(i) + "\n";
    }
    // One line of 100022 bytes, after 20000 short ones, covers a single record that is itself
    // large.
    users.push_back(TUser{"0", "https://vk.com/id0", std::string(100000, 'n')});
    expected += "0 " + std::string(100000, 'n') + " https://vk.com/id0\n";
    // Comparing sizes first tells a fault in formatting from one in writing.
    EXPECT_EQ(vkf::friend_list_text(users).size(), expected.size());
    const fs::path path = dir_ / "big.txt";
    save(path, users);
    EXPECT_EQ(read_bytes(path), expected);
}

TEST_F(FriendListFile, ReportsWhyTheFileCannotBeCreated) {
    fs::create_directory(dir_ / "folder.txt");
    struct Case {
        const char* name;
        fs::path path;
        std::string reason;
    };
    const std::array<Case, 2> cases{{
        {"a directory of that name", dir_ / "folder.txt", "Is a directory"},
        {"a missing folder", dir_ / "no-such-folder" / "f.txt", "No such file or directory"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save_error(c.path, {user("1", "A B")}),
                  "Unable to create file \"" + c.path.string() + "\": " + c.reason);
    }
}

// Root may write anywhere, so the permission case runs in a child that has given up root.
TEST_F(FriendListFile, ReportsAFolderWithoutWritePermission) {
    // Everyone may list and enter the folder but nobody may add a name. The rights for others
    // matter because mkdtemp makes the folder for its owner alone, and the child may run as
    // another user.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const fs::path path = dir_ / "friends.txt";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths. Returning from the test body would run the
    // fixture's cleanup and the rest of the test program a second time.
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            // The group goes first: once the user id is given up, the process may no longer change
            // its group.
            if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
                ::_exit(2);
            }
        }
        const std::string message = save_error(path, {});
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    std::array<char, 512> buffer{};
    // read returns 0 only when no write end is open any more, which is why the parent closes its
    // own copy before this loop.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) {
        message.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 2 means the child never tried to save. Its message would be empty, so this is checked
    // before the text.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not give up root";
    EXPECT_EQ(message, "Unable to create file \"" + path.string() + "\": Permission denied");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FriendListFile, LeavesAFileLockedByAnotherProcessUntouched) {
    const fs::path path = dir_ / "locked.txt";
    std::ofstream(path) << "kept\n";
    // The first pipe tells the parent that the lock is held, the second tells the child that it
    // may end. Without the first, the save could run before the lock is taken.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // flock accepts a descriptor opened only for reading. It stays open until the child exits,
        // and the lock lasts as long.
        const int fd = ::open(path.c_str(), O_RDONLY);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        (void)!::write(ready[1], locked ? "y" : "n", 1);
        char c = 0;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    // The child lets go only after this call returns, so a save that waited for the lock would
    // hang here.
    const std::string message = save_error(path, {user("1", "A B")});

    (void)!::write(release[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
    EXPECT_EQ(message, "Unable to create file \"" + path.string() + "\": Resource temporarily unavailable");
    // The old bytes show that the file is not truncated before the lock is known to be free.
    EXPECT_EQ(read_bytes(path), "kept\n");
}

TEST_F(FriendListFile, AFullDeviceIsAShortWrite) {
    // Opening /dev/full succeeds and writing to it fails, so the error is about the write and not
    // about creating the file.
    EXPECT_EQ(save_error("/dev/full", {user("1", "A B")}), "Stream write error");
    // Nothing to write is no write at all, so even a full device takes an empty list.
    EXPECT_EQ(save_error("/dev/full", {}), "(no error)");
}

}  // namespace
