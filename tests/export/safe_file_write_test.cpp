#include "export/safe_file_write.h"

#include "export/friend_list_text.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TUser user(const std::string& id, const std::string& full_name) {
    return TUser{id, "https://vk.com/id" + id, full_name};
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void save(const fs::path& path, const TUsers& users) {
    vkf::write_file_safely(path.string(), vkf::friend_list_text(users));
}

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
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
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
        const fs::path path = dir_ / "friends";
        save(path, c.users);
        EXPECT_EQ(read_bytes(path), c.bytes);
    }
}

TEST_F(FriendListFile, ReplacesALongerFileAndKeepsTheUmaskMode) {
    const fs::path path = dir_ / "friends.txt";
    std::ofstream(path) << std::string(10000, 'x');
    save(path, {user("1", "A B")});
    EXPECT_EQ(read_bytes(path), "1 A B https://vk.com/id1\n");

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
    users.push_back(TUser{"0", "https://vk.com/id0", std::string(100000, 'n')});
    expected += "0 " + std::string(100000, 'n') + " https://vk.com/id0\n";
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
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    fs::create_symlink("no-such-folder/f.txt", dir_ / "dangling");
    const std::array<Case, 4> cases{{
        {"a directory of that name", dir_ / "folder.txt", "Is a directory"},
        {"a missing folder", dir_ / "no-such-folder" / "f.txt", "No such file or directory"},
        {"links that point at each other", dir_ / "loop-a", "Too many levels of symbolic links"},
        {"a link into a missing folder", dir_ / "dangling", "No such file or directory"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save_error(c.path, {user("1", "A B")}),
                  "Unable to create file \"" + c.path.string() + "\": " + c.reason);
    }
}

// Another process, for what this one cannot be: the holder of a lock (locks held by this process
// never conflict with its own), a FIFO reader, a user other than root, a private mount.
// `prepare` runs first and answers why it could not get ready (empty: ready); then `work` runs
// and its answer comes back. The process stays until finish(), so what it holds stays held.
class Helper {
  public:
    explicit Helper(
        const std::function<std::string()>& prepare,
        const std::function<std::string()>& work = [] { return std::string(); }) {
        int ready[2];
        int report[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(report) != 0 || ::pipe(release) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            ::close(release[1]);
            const std::string reason = prepare();
            send(ready[1], reason);
            send(report[1], reason.empty() ? work() : std::string());
            char go = 0;
            // A byte or the end of the pipe: either way the test is done with the helper.
            [[maybe_unused]] const ssize_t released = ::read(release[0], &go, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report[1]);
        ::close(release[0]);
        ready_ = ready[0];
        report_ = report[0];
        release_ = release[1];
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    Helper(Helper&&) = delete;
    Helper& operator=(Helper&&) = delete;
    ~Helper() { (void)finish(); }

    // Empty once the helper is ready, else why it is not.
    std::string wait_ready() { return receive(ready_); }

    // Lets the helper end; what its work answered.
    std::string finish() {
        if (pid_ <= 0) {
            return {};
        }
        ::close(release_);
        std::string answer = receive(report_);
        ::waitpid(std::exchange(pid_, -1), nullptr, 0);
        return answer;
    }

  private:
    static void send(int fd, const std::string& text) {
        // A short write reaches the test as a short text, which its check then shows.
        [[maybe_unused]] const ssize_t sent = ::write(fd, text.data(), text.size());
        ::close(fd);
    }
    static std::string receive(int& fd) {
        std::string text;
        std::array<char, 4096> buffer{};
        for (ssize_t n = 0; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        if (fd >= 0) {
            ::close(std::exchange(fd, -1));
        }
        return text;
    }

    pid_t pid_ = -1;
    int ready_ = -1;
    int report_ = -1;
    int release_ = -1;
};

// Root may write anywhere: a helper that is to meet permissions gives it up first.
std::string give_up_root() {
    if (::geteuid() != 0) {
        return {};
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
        return "could not become nobody";
    }
    return {};
}

// The names in a folder: what a save leaves behind.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string unable(const fs::path& path, const std::string& reason) {
    return "Unable to create file \"" + path.string() + "\": " + reason;
}

// Moves the calling process into mounts of its own, so that a disk mounted for a case goes with it.
// Returns what stood in the way ("SKIP: ..." where the machine refuses), or nothing.
std::string enter_private_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("SKIP: this machine refuses private mount namespaces: ") + std::strerror(errno);
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    return {};
}

// Fills a disk: with empty files until no more can be made, or with one file until no byte more
// fits, less `room` bytes given back.
void fill(const fs::path& disk, bool inodes, off_t room) {
    if (inodes) {
        for (int i = 0;
             ::close(::open((disk / ("filler-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0600)) == 0;
             ++i) {
        }
        return;
    }
    const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(65536, 'f');
    off_t size = 0;
    for (ssize_t n = 0; (n = ::write(fd, block.data(), block.size())) > 0;) {
        size += n;
    }
    // Should this fail, the disk stays full and the save's outcome shows it.
    [[maybe_unused]] const int trimmed = ::ftruncate(fd, size > room ? size - room : 0);
    ::close(fd);
}

// A list of about 300 kB, as a real search for a popular member gives.
TUsers long_list() {
    TUsers users;
    for (int i = 0; i < 5000; ++i) {
        users.push_back(user(std::to_string(100000000 + i), "Имя Фамилия-" + std::to_string(i)));
    }
    return users;
}

TEST_F(FriendListFile, FolderWithoutWritePermission) {
    const fs::path kept = dir_ / "shared.txt";
    std::ofstream(kept) << "old list\n";
    fs::permissions(
        kept, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    struct Case {
        const char* name;
        fs::path path;
        std::string message;
        std::string bytes;  // the file's bytes afterwards; empty: no file
    };
    const std::array<Case, 2> cases{{
        {"a new name cannot be made", dir_ / "friends.txt", unable(dir_ / "friends.txt", "Permission denied"),
         ""},
        {"a file the user may write is written in place", kept, "(no error)", "1 A B https://vk.com/id1\n"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Helper helper(give_up_root, [&] { return save_error(c.path, {user("1", "A B")}); });
        ASSERT_EQ(helper.wait_ready(), "");
        EXPECT_EQ(helper.finish(), c.message);
        if (c.bytes.empty()) {
            EXPECT_FALSE(fs::exists(c.path));
        } else {
            EXPECT_EQ(read_bytes(c.path), c.bytes);
        }
        EXPECT_EQ(entries(dir_), std::set<std::string>{"shared.txt"});
    }
}

TEST_F(FriendListFile, LeavesAFileLockedByAnotherProcessUntouched) {
    const fs::path path = dir_ / "locked.txt";
    // Each takes its lock on its own descriptor and holds it until the helper ends.
    const auto posix_lock = [&path](int command, short type, off_t start, off_t length) {
        return [=]() -> std::string {
            const int fd = ::open(path.c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = length;
            return fd >= 0 && ::fcntl(fd, command, &lock) == 0 ? "" : "no lock";
        };
    };
    const auto other_lock = [&path](const std::function<int(int)>& take) {
        return [=]() -> std::string {
            const int fd = ::open(path.c_str(), O_RDWR);
            return fd >= 0 && take(fd) == 0 ? "" : "no lock";
        };
    };
    struct Case {
        const char* holder;
        std::function<std::string()> lock;
    };
    const std::array<Case, 7> cases{{
        {"flock, exclusive", other_lock([](int fd) { return ::flock(fd, LOCK_EX); })},
        {"flock, shared", other_lock([](int fd) { return ::flock(fd, LOCK_SH); })},
        {"lockf", other_lock([](int fd) { return ::lockf(fd, F_LOCK, 0); })},
        {"fcntl write lock", posix_lock(F_SETLK, F_WRLCK, 0, 0)},
        {"fcntl read lock", posix_lock(F_SETLK, F_RDLCK, 0, 0)},
        {"fcntl lock on a few bytes", posix_lock(F_SETLK, F_WRLCK, 2, 3)},
        {"open-file lock", posix_lock(F_OFD_SETLK, F_WRLCK, 0, 0)},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        std::ofstream(path) << "another program's data\n";
        Helper holder(c.lock);
        ASSERT_EQ(holder.wait_ready(), "");

        EXPECT_EQ(save_error(path, {user("1", "A B")}), unable(path, "Resource temporarily unavailable"));
        EXPECT_EQ(read_bytes(path), "another program's data\n");
        EXPECT_EQ(entries(dir_), std::set<std::string>{"locked.txt"});
    }
    // Once the holders are gone, the file is the program's to replace.
    EXPECT_EQ(save_error(path, {user("1", "A B")}), "(no error)");
    EXPECT_EQ(read_bytes(path), "1 A B https://vk.com/id1\n");
}

TEST_F(FriendListFile, AFullDeviceIsAShortWrite) {
    EXPECT_EQ(save_error("/dev/full", {user("1", "A B")}), "Stream write error");
    // Nothing to write is no write at all, so even a full device takes an empty list.
    EXPECT_EQ(save_error("/dev/full", {}), "(no error)");
    EXPECT_EQ(save_error("/dev/null", long_list()), "(no error)");
}

TEST_F(FriendListFile, AnExistingFileKeepsItsPermissions) {
    const mode_t old_mask = ::umask(022);
    for (const mode_t mode : {0600, 0640, 0666, 0604, 0751, 0660}) {
        SCOPED_TRACE(mode);
        const fs::path path = dir_ / "friends.txt";
        std::ofstream(path) << "old\n";
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);

        save(path, {user("1", "A B")});

        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_NE(after.st_ino, before.st_ino) << "the file was rewritten, not replaced";
        EXPECT_EQ(read_bytes(path), "1 A B https://vk.com/id1\n");
        EXPECT_EQ(entries(dir_), std::set<std::string>{"friends.txt"});
    }
    ::umask(old_mask);
}

TEST_F(FriendListFile, ANewFileGetsTheModeTheUmaskLeaves) {
    const struct {
        mode_t mask;
        mode_t mode;
    } cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {002, 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const fs::path path = dir_ / ("new-" + std::to_string(c.mask));
        const mode_t old_mask = ::umask(c.mask);
        save(path, {});
        EXPECT_EQ(::umask(old_mask), c.mask) << "the umask was left changed";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST_F(FriendListFile, AnExistingFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another owner";
    }
    const struct {
        uid_t owner;
        gid_t group;
    } cases[] = {{4242, 4343}, {0, 4343}, {4242, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group));
        const fs::path path = dir_ / "friends.txt";
        std::ofstream(path) << "old\n";
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

        save(path, {user("1", "A B")});

        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, 0640U);
    }
}

TEST_F(FriendListFile, ASymbolicLinkStaysALinkToTheFileWritten) {
    const fs::path other = dir_ / "other";
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // link, what it points at; saved to the first
        fs::path file;                                     // where the list lands
        bool file_exists;
    };
    const std::array<Case, 4> cases{{
        {"relative, beside it", {{dir_ / "link.txt", "real.txt"}}, dir_ / "real.txt", true},
        {"absolute, into another folder",
         {{dir_ / "link.txt", other / "real.txt"}},
         other / "real.txt",
         true},
        {"a chain of two", {{dir_ / "a", "b"}, {dir_ / "b", "other/real.txt"}}, other / "real.txt", true},
        {"pointing at nothing yet", {{dir_ / "link.txt", "other/new.txt"}}, other / "new.txt", false},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(other);
        for (const auto& entry : entries(dir_)) {
            fs::remove(dir_ / entry);
        }
        fs::create_directory(other);
        if (c.file_exists) {
            std::ofstream(c.file) << "old\n";
        }
        for (const auto& [link, target] : c.links) {
            fs::create_symlink(target, link);
        }

        save(c.links.front().first, {user("1", "A B")});

        EXPECT_EQ(read_bytes(c.file), "1 A B https://vk.com/id1\n");
        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), target);
        }
        std::set<std::string> expected{"other"};
        for (const auto& link : c.links) {
            expected.insert(link.first.filename().string());
        }
        if (c.file.parent_path() == dir_) {
            expected.insert(c.file.filename().string());
        }
        EXPECT_EQ(entries(dir_), expected);
        EXPECT_EQ(entries(other).size(), c.file.parent_path() == other ? 1U : 0U)
            << "a temporary file was left";
    }
}

TEST_F(FriendListFile, AFileWithOtherHardLinksIsWrittenInPlace) {
    const fs::path first = dir_ / "friends.txt";
    const fs::path second = dir_ / "also-friends.txt";
    std::ofstream(first) << std::string(1000, 'x');
    fs::create_hard_link(first, second);
    save(first, {user("1", "A B")});
    for (const fs::path& name : {first, second}) {
        EXPECT_EQ(read_bytes(name), "1 A B https://vk.com/id1\n") << name;
    }
    EXPECT_TRUE(fs::equivalent(first, second));
    EXPECT_EQ(fs::hard_link_count(first), 2U);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"friends.txt", "also-friends.txt"}));
}

// Where the old file's name cannot be given to a new file (another user's file in a sticky folder
// such as /tmp, a file mounted over its name), the file is written in place, as it may be.
TEST_F(FriendListFile, AFileWhoseNameCannotBeTakenIsWrittenInPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make another user's file and a private mount";
    }
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path sticky = dir_ / "shared";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    const fs::path mounted = dir_ / "mounted.txt";
    const fs::path source = dir_ / "source.txt";
    const auto bind_mount = [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("SKIP: this machine refuses private mount namespaces: ") +
                   std::strerror(errno);
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return std::string("cannot mount a file: ") + std::strerror(errno);
        }
        return {};
    };
    struct Case {
        const char* name;
        std::function<std::string()> prepare;
        fs::path saved_to;
        fs::path written;  // where the list lands, seen from here
    };
    const std::array<Case, 2> cases{{
        {"another user's file in a sticky folder", give_up_root, sticky / "friends.txt",
         sticky / "friends.txt"},
        {"a file mounted over the name", bind_mount, mounted, source},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& file : {sticky / "friends.txt", mounted, source}) {
            std::ofstream(file) << "old list\n";
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read |
                                      fs::perms::others_write);
        }
        struct stat before {};
        ASSERT_EQ(::stat(c.written.c_str(), &before), 0);
        Helper helper(c.prepare, [&] { return save_error(c.saved_to, {user("1", "A B")}); });
        const std::string reason = helper.wait_ready();
        if (reason.rfind("SKIP: ", 0) == 0) {
            GTEST_SKIP() << reason.substr(6);
        }
        ASSERT_EQ(reason, "");
        EXPECT_EQ(helper.finish(), "(no error)");
        EXPECT_EQ(read_bytes(c.written), "1 A B https://vk.com/id1\n");
        struct stat after {};
        ASSERT_EQ(::stat(c.written.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(entries(sticky), std::set<std::string>{"friends.txt"}) << "a new file was left behind";
        EXPECT_EQ(entries(dir_), (std::set<std::string>{"shared", "mounted.txt", "source.txt"}));
    }
}

// --- what a file carries besides its bytes ---------------------------------------------------

// Runs a program of the acl, attr or e2fsprogs packages; false when it is missing or fails.
bool run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int status = -1;
    return g_spawn_sync(nullptr, argv.data(), nullptr,
                        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) != FALSE &&
           g_spawn_check_wait_status(status, nullptr) != FALSE;
}

// Every extended attribute of the file, ACLs included, by name.
std::map<std::string, std::string> attributes(const fs::path& path) {
    std::map<std::string, std::string> found;
    std::array<char, 65536> names{};
    const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        std::array<char, 65536> value{};
        const ssize_t length = ::getxattr(path.c_str(), names.data() + at, value.data(), value.size());
        found[names.data() + at] =
            std::string(value.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    return found;
}

// Why this machine cannot run the tests of ACLs and attributes, or nothing when it can.
std::optional<std::string> no_attribute_tools(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    std::ofstream(probe) << "x";
    const bool acl = run_tool({"setfacl", "-m", "u:nobody:r", probe.string()});
    const bool attr = run_tool({"setfattr", "-n", "user.probe", "-v", "1", probe.string()});
    fs::remove(probe);
    if (!acl || !attr) {
        return "setfacl and setfattr (packages acl and attr) are missing, or this file system keeps no ACLs "
               "or user attributes";
    }
    return std::nullopt;
}

// Replacing a file through a new one keeps who may read it: its access ACL (an entry that keeps a
// user out, or one that lets a user in) and its user attributes go to the new file, and an ACL the
// folder would give a new file is not added where the old file had none.
TEST_F(FriendListFile, AclsAndExtendedAttributesAreKept) {
    if (const auto reason = no_attribute_tools(dir_)) {
        GTEST_SKIP() << *reason;
    }
    const fs::path inheriting = dir_ / "inheriting";
    fs::create_directory(inheriting);
    ASSERT_TRUE(run_tool({"setfacl", "-d", "-m", "u:nobody:rw", inheriting.string()}));
    struct Case {
        const char* name;
        fs::path path;
        std::vector<std::vector<std::string>> setup;  // commands, the file's path appended
        bool has_acl;
    };
    const std::vector<Case> cases{
        {"an ACL that keeps a user out", dir_ / "out.txt", {{"setfacl", "-m", "u:nobody:---"}}, true},
        {"an ACL that lets users in",
         dir_ / "in.txt",
         {{"setfacl", "-m", "u:nobody:rw-,g:nogroup:r--"}},
         true},
        {"user attributes",
         dir_ / "attributes.txt",
         {{"setfattr", "-n", "user.origin", "-v", "nightly"}, {"setfattr", "-n", "user.empty"}},
         false},
        {"no ACL where the folder would give a new file one",
         inheriting / "plain.txt",
         {{"setfacl", "-b"}},
         false},
        {"the folder's ACL and one of its own",
         inheriting / "own.txt",
         {{"setfacl", "-m", "u:nobody:r--"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.path) << "old list\n";
        ASSERT_EQ(::chmod(c.path.c_str(), 0640), 0);
        for (auto command : c.setup) {
            command.push_back(c.path.string());
            ASSERT_TRUE(run_tool(command)) << command.front();
        }
        const auto before = attributes(c.path);
        EXPECT_EQ(before.contains("system.posix_acl_access"), c.has_acl);
        struct stat old_file {};
        ASSERT_EQ(::stat(c.path.c_str(), &old_file), 0);

        save(c.path, {user("1", "A B")});

        struct stat new_file {};
        ASSERT_EQ(::stat(c.path.c_str(), &new_file), 0);
        EXPECT_NE(new_file.st_ino, old_file.st_ino) << "the file was written in place, not replaced";
        EXPECT_EQ(new_file.st_mode, old_file.st_mode);
        EXPECT_EQ(read_bytes(c.path), "1 A B https://vk.com/id1\n");
        EXPECT_EQ(attributes(c.path), before);
    }
}

// An attribute that cannot go to a new file (one this user may not even read) keeps the old file:
// the list is written into it, and every attribute stays as it was.
TEST_F(FriendListFile, AttributesThatCannotBeCopiedKeepTheFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a file another user may write but not read";
    }
    if (const auto reason = no_attribute_tools(dir_)) {
        GTEST_SKIP() << *reason;
    }
    fs::permissions(dir_, fs::perms::all);
    const fs::path path = dir_ / "write-only.txt";
    std::ofstream(path) << "old list, longer than the new one\n";
    ASSERT_EQ(::chmod(path.c_str(), 0622), 0);
    ASSERT_TRUE(run_tool({"setfattr", "-n", "user.origin", "-v", "nightly", path.string()}));
    const auto before = attributes(path);
    struct stat old_file {};
    ASSERT_EQ(::stat(path.c_str(), &old_file), 0);

    Helper helper(give_up_root, [&] { return save_error(path, {user("1", "A B")}); });
    ASSERT_EQ(helper.wait_ready(), "");
    EXPECT_EQ(helper.finish(), "(no error)");

    struct stat new_file {};
    ASSERT_EQ(::stat(path.c_str(), &new_file), 0);
    EXPECT_EQ(new_file.st_ino, old_file.st_ino) << "the file was replaced without its attribute";
    EXPECT_EQ(read_bytes(path), "1 A B https://vk.com/id1\n");
    EXPECT_EQ(attributes(path), before);
    EXPECT_EQ(entries(dir_), std::set<std::string>{"write-only.txt"});
}

// A FIFO never freezes the save: without a reader it fails at once; a reader that stops reading
// fails it after a short wait, one that goes away fails it at once; a reader that reads gets the
// whole list.
TEST_F(FriendListFile, AFifoNeverHangs) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const TUsers users = long_list();  // more than a pipe holds
    const std::string text = vkf::friend_list_text(users);
    int reader = -1;
    const auto open_to_read = [&]() -> std::string {
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        return reader >= 0 && ::fcntl(reader, F_SETFL, 0) == 0 ? "" : "cannot open the FIFO";
    };
    const auto read_all = [&]() -> std::string {
        pollfd ready{reader, POLLIN, 0};
        ::poll(&ready, 1, 60000);  // until the writer comes
        std::string got;
        std::array<char, 65536> buffer{};
        for (ssize_t n = 0; (n = ::read(reader, buffer.data(), buffer.size())) > 0;) {
            got.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return got;
    };
    const auto read_a_little = [&]() -> std::string {
        pollfd ready{reader, POLLIN, 0};
        ::poll(&ready, 1, 60000);
        std::array<char, 1000> buffer{};
        // Only a little is read, and then the reader goes away: how much came does not matter.
        [[maybe_unused]] const ssize_t got = ::read(reader, buffer.data(), buffer.size());
        ::close(reader);
        return {};
    };
    const auto no_reader = [] { return std::string("none"); };  // not ready: no helper at all
    struct Case {
        const char* reader;
        std::function<std::string()> prepare;
        std::function<std::string()> work;
        std::string message;
        bool whole_list_read;
    };
    const std::array<Case, 4> cases{{
        {"no reader", no_reader, {}, unable(fifo, "No such device or address"), false},
        {"a reader that never reads", open_to_read, [] { return std::string(); }, "Stream write error",
         false},
        // The program lives on to tell it: the pipe's signal does not end it.
        {"a reader that reads a little and goes", open_to_read, read_a_little, "Stream write error", false},
        {"a reader that reads", open_to_read, read_all, "(no error)", true},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        Helper helper(c.prepare, c.work);
        const bool has_reader = helper.wait_ready().empty();
        EXPECT_EQ(save_error(fifo, users), c.message);
        const std::string got = helper.finish();
        EXPECT_EQ(has_reader && got == text, c.whole_list_read) << got.size() << " bytes read";
        EXPECT_EQ(entries(dir_), std::set<std::string>{"fifo"});
    }
}

// A full disk leaves the old file as it was and no new file behind. The disk is a small tmpfs in
// a private mount namespace of a helper process.
TEST_F(FriendListFile, AFullDiskLeavesTheOldFileWhole) {
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    const fs::path path = disk / "friends.txt";
    const std::string long_old = std::string(299999, 'o') + "\n";
    enum class Fill { blocks, blocks_but_a_tail, inodes };
    struct Case {
        const char* name;
        const char* options;
        std::string old_bytes;  // empty: no old file
        bool linked;            // the old file has a second name, so it is written in place
        Fill fill;
        std::string message;
    };
    const std::array<Case, 5> cases{{
        {"no room at all", "size=512k", long_old, false, Fill::blocks, "Stream write error"},
        {"room for a part of the new list", "size=512k", long_old, false, Fill::blocks_but_a_tail,
         "Stream write error"},
        {"no room for one more file", "size=2m,nr_inodes=8", long_old, false, Fill::inodes,
         unable(path, "No space left on device")},
        {"a new name on a full disk", "size=512k", "", false, Fill::blocks, "Stream write error"},
        {"a short list with another name, written in place", "size=512k", "old list\n", true, Fill::blocks,
         "Stream write error"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mount_disk = [&]() -> std::string {
            if (std::string problem = enter_private_mounts(); !problem.empty()) {
                return problem;
            }
            if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, c.options) != 0) {
                return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            }
            return {};
        };
        const auto fill_and_save = [&]() -> std::string {
            if (!c.old_bytes.empty()) {
                std::ofstream(path, std::ios::binary) << c.old_bytes;
            }
            if (c.linked) {
                fs::create_hard_link(path, disk / "also.txt");
            }
            fill(disk, c.fill == Fill::inodes, c.fill == Fill::blocks_but_a_tail ? 100000 : 0);
            std::string message = save_error(path, long_list());
            const bool kept = c.old_bytes.empty() ? !fs::exists(path) : read_bytes(path) == c.old_bytes;
            std::string left;
            for (const auto& name : entries(disk)) {
                left += name.rfind("filler", 0) == 0 ? "" : name + " ";
            }
            message.append("\n").append(kept ? "kept" : "changed").append("\n").append(left);
            return message;
        };
        Helper helper(mount_disk, fill_and_save);
        const std::string reason = helper.wait_ready();
        if (reason.rfind("SKIP: ", 0) == 0) {
            GTEST_SKIP() << reason.substr(6);
        }
        ASSERT_EQ(reason, "");
        const std::string left =
            std::string(c.linked ? "also.txt " : "") + (c.old_bytes.empty() ? "" : "friends.txt ");
        EXPECT_EQ(helper.finish(), c.message + "\nkept\n" + left);
    }
}

// On a file system that cannot reserve room (ext2 has no fallocate), a file written in place is
// checked another way: the free room the disk reports must hold what the list adds, or the save
// fails before a byte of the old list is touched. The disk is an ext2 image on a loop device in a
// private mount namespace of a helper process.
TEST_F(FriendListFile, WithoutFallocateTheRoomIsCheckedBeforeWritingInPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can mount a disk image";
    }
    // Another user must reach the disk too.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
    const fs::path image = dir_ / "ext2.img";
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    const fs::path path = disk / "friends.txt";
    const std::string old_bytes = std::string(99999, 'o') + "\n";
    struct Case {
        const char* name;
        off_t room;              // bytes left free on the disk
        bool unwritable_folder;  // else the old file has a second name
        std::string message;
    };
    const std::array<Case, 3> cases{{
        {"another name, too little room for what the list adds", 100000, false, "Stream write error"},
        {"a folder where no new file may be made, too little room", 100000, true, "Stream write error"},
        {"another name, room enough", 600000, false, "(no error)"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mount_disk = [&]() -> std::string {
            if (std::string problem = enter_private_mounts(); !problem.empty()) {
                return problem;
            }
            fs::remove(image);
            std::ofstream(image).close();
            fs::resize_file(image, std::uintmax_t{4} * 1024 * 1024);
            if (!run_tool({"mkfs.ext2", "-q", "-F", "-m", "0", "-b", "1024", image.string()})) {
                return "SKIP: mkfs.ext2 (package e2fsprogs) is missing or failed";
            }
            if (!run_tool({"mount", "-t", "ext2", "-o", "loop", image.string(), disk.string()})) {
                return "SKIP: this machine refuses to mount an ext2 image on a loop device";
            }
            return {};
        };
        const auto fill_and_save = [&]() -> std::string {
            std::ofstream(path, std::ios::binary) << old_bytes;
            if (c.unwritable_folder) {
                const passwd* nobody = ::getpwnam("nobody");
                if (nobody == nullptr || ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                    return {"cannot give the file to nobody"};
                }
            } else {
                fs::create_hard_link(path, disk / "also.txt");
            }
            fill(disk, false, c.room);
            if (c.unwritable_folder) {
                fs::permissions(disk, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
                if (std::string reason = give_up_root(); !reason.empty()) {
                    return reason;
                }
            }
            std::string message = save_error(path, long_list());
            const std::string now = read_bytes(path);
            message += now == old_bytes                            ? "\nkept"
                       : now == vkf::friend_list_text(long_list()) ? "\nsaved"
                                                                   : "\nchanged";
            std::string left;
            for (const auto& name : entries(disk)) {
                left += name.rfind("filler", 0) == 0 || name == "lost+found" ? "" : name + " ";
            }
            return message.append("\n").append(left);
        };
        Helper helper(mount_disk, fill_and_save);
        const std::string reason = helper.wait_ready();
        if (reason.rfind("SKIP: ", 0) == 0) {
            GTEST_SKIP() << reason.substr(6);
        }
        ASSERT_EQ(reason, "");
        const std::string left = std::string(c.unwritable_folder ? "" : "also.txt ") + "friends.txt ";
        EXPECT_EQ(helper.finish(), c.message + (c.message == "(no error)" ? "\nsaved\n" : "\nkept\n") + left);
    }
}

}  // namespace

namespace {

// A table that grows over a run: the old file stays as it was, under its name, until commit, and
// then has the old file's permissions; without commit nothing is left behind.
TEST_F(FriendListFile, AGrowingFileTakesTheNameOnlyAtCommit) {
    const fs::path path = dir_ / "friends.csv";
    std::ofstream(path) << "old table\n";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        vkf::GrowingFile table(path.string());
        table.append("a,b\r\n");
        EXPECT_EQ(read_bytes(path), "old table\n");
        EXPECT_EQ(entries(dir_).size(), 2U) << "the hidden file beside it";
        table.append("1,2\r\n");
        table.commit();
    }
    EXPECT_EQ(read_bytes(path), "a,b\r\n1,2\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640);
    EXPECT_EQ(entries(dir_), std::set<std::string>{"friends.csv"});

    {
        vkf::GrowingFile dropped(path.string());
        dropped.append("never shown\n");
    }
    EXPECT_EQ(read_bytes(path), "a,b\r\n1,2\r\n");
    {
        vkf::GrowingFile dropped((dir_ / "new.csv").string());
        dropped.append("never shown\n");
    }
    EXPECT_EQ(entries(dir_), std::set<std::string>{"friends.csv"});

    vkf::GrowingFile device("/dev/null");
    device.append("taken as it comes\n");
    device.commit();
    try {
        vkf::GrowingFile nowhere((dir_ / "missing" / "t.csv").string());
        ADD_FAILURE() << "made a file in a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to create file \"" +
                                                 (dir_ / "missing" / "t.csv").string() +
                                                 "\": No such file or directory");
    }
}

}  // namespace
