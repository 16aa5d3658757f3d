/*
 * Checks which source the access token is taken from, which token files are refused, and what the
 * user is told when no token can be used. The fixture gives its tests a temporary folder and a
 * token path inside it that does not exist until the test creates it. Most tests pass hand-made
 * sources to read_access_token, and failure() turns the thrown message into a string while
 * checking that the token is not in it. The last test changes the process environment through
 * ScopedEnv, so that the real keyring lookup and the overload without arguments run on known
 * settings.
 */
#include "token/access_token.h"

#include "base/text.h"
#include "token/keyring_token.h"
#include "token/token_file.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace vkf {
namespace {

namespace fs = std::filesystem;

const std::string secret = "vk1.a.TOKEN-never-shown_0123456789";

// A throwaway folder for token files, removed afterwards.
class AccessToken : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs a writable string, and the folder's
        // name can be taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "vkf-token-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The same layout token_file_path builds, so setting XDG_CONFIG_HOME to `dir` leads to
        // this file.
        file = dir / "vkfriends" / "access_token";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The mode is set after the content is written, so a new file can be given a read-only mode
    // and still hold its text.
    static void write_file(const fs::path& path, const std::string& content, fs::perms mode) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, mode);
    }

    static std::optional<std::string> no_keyring() { return std::nullopt; }

    // The message of a failed read; the token must never be part of it.
    static std::string failure(const TokenSources& sources) {
        try {
            const std::string token = read_access_token(sources);
            ADD_FAILURE() << "a token was found";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << "token leaked";
            return e.what();
        }
        // Reached only when a token was found; the failure is already recorded, and the empty
        // string matches none of the expected messages.
        return {};
    }

    fs::path dir;
    fs::path file;
};

TEST_F(AccessToken, FirstSourceThatHasOneWins) {
    write_file(file, "from-file\n", fs::perms::owner_read | fs::perms::owner_write);
    const auto keyring = [] { return std::optional<std::string>("from-keyring"); };
    struct Case {
        const char* environment;
        bool keyring_has_one;
        const char* expected;
    };
    // The file holds a token in all rows, so "from-file" is expected only where the environment
    // and the keyring both give nothing. An empty variable counts as unset: {"", true} goes on to
    // the keyring.
    const Case cases[] = {
        {"from-env", true, "from-env"}, {"", true, "from-keyring"}, {nullptr, true, "from-keyring"},
        {nullptr, false, "from-file"},  {"", false, "from-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The lambda and no_keyring have different types; naming std::function gives the
        // conditional one type for both.
        const TokenSources sources{
            c.environment,
            c.keyring_has_one ? std::function<std::optional<std::string>()>(keyring) : no_keyring, file};
        EXPECT_EQ(read_access_token(sources), c.expected);
    }
}

TEST_F(AccessToken, FileIsTrimmedOfBlanksAndLineEnds) {
    for (const char* content : {"tok", "tok\n", "  tok \r\n", "\n\ttok\t\n\n"}) {
        SCOPED_TRACE(testing::PrintToString(content));
        write_file(file, content, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_token_file(file), std::optional<std::string>("tok"));
    }
    // The loop left the file writable by its owner, so the text can be replaced before the mode
    // drops to 0400, which must be accepted as well.
    write_file(file, "tok", fs::perms::owner_read);
    EXPECT_EQ(read_token_file(file), std::optional<std::string>("tok"));
}

TEST_F(AccessToken, FileOthersMayReadIsRefusedWithTheFix) {
    constexpr auto rw = fs::perms::owner_read | fs::perms::owner_write;
    // Writing counts as much as reading: whoever may change the file may swap in their own token.
    for (const auto mode :
         {rw | fs::perms::group_read | fs::perms::others_read, fs::perms::owner_read | fs::perms::group_read,
          fs::perms::owner_read | fs::perms::others_read, rw | fs::perms::group_write,
          rw | fs::perms::others_write, rw | fs::perms::group_exec, rw | fs::perms::others_exec}) {
        // Shown in decimal when a check fails: mode 0644 appears as 420, 0440 as 288.
        SCOPED_TRACE(static_cast<int>(mode));
        write_file(file, secret + "\n", mode);
        EXPECT_EQ(failure({nullptr, no_keyring, file}),
                  "The access token file " + file.string() +
                      " can be read by other users, so it is not used. Make it private with: chmod 600 " +
                      file.string() + " # then search again.");
    }
}

// The suggested command, copied from "chmod" to the end of the message as the user reads it (full
// stop and all), does what it says when pasted into a shell: a path a shell would split is quoted,
// and the message's end never becomes part of the name.
TEST_F(AccessToken, TheSuggestedChmodCanBePastedAsItIs) {
    // A plain path, one with a space, and one where an apostrophe and a semicolon would end a
    // quote or a command if they were not escaped.
    for (const fs::path& path :
         {file, dir / "my config" / "access_token", dir / "it's; here" / "access_token"}) {
        SCOPED_TRACE(path.string());
        write_file(path, secret, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const std::string shown = with_full_stop(failure({nullptr, no_keyring, path}));
        const auto command = shown.find("chmod 600 ");
        ASSERT_NE(command, std::string::npos) << shown;
        // Keeps the tail " # then search again." too: the shell must take it as a comment and not
        // as more file names.
        std::string pasted = shown.substr(command);
        std::string shell = "/bin/sh";
        std::string option = "-c";
        // g_spawn_sync wants a null-terminated array of mutable char pointers, so the arguments
        // are named strings that outlive the call.
        std::array<char*, 4> argv{shell.data(), option.data(), pasted.data(), nullptr};
        int status = -1;
        ASSERT_NE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                               nullptr, nullptr, &status, nullptr),
                  FALSE);
        // The return value of g_spawn_sync only tells that the shell was started; whether chmod
        // succeeded is in the wait status.
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << pasted;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write) << pasted;
        EXPECT_EQ(read_token_file(path), std::optional<std::string>(secret));
    }
}

TEST_F(AccessToken, NoTokenAnywhereSaysHowToSetOne) {
    const std::string expected =
        "No VK access token is set. Set it in one of three ways: the environment variable VK_ACCESS_TOKEN; "
        "the "
        "desktop keyring, with: secret-tool store --label=\"vkfriends access token\" application vkfriends; "
        "or "
        "the file " +
        file.string() + ", readable by you alone (chmod 600).";
    EXPECT_EQ(failure({nullptr, no_keyring, file}), expected);  // no file at all
    // Trimming leaves nothing of this content, so the file counts as having no token and the
    // message is the same as for a missing file.
    write_file(file, " \n\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(failure({"", no_keyring, file}), expected);  // a blank file
}

TEST_F(AccessToken, UnreadableFileIsAnErrorNamingIt) {
    fs::create_directories(file);  // a folder where the file should be
    EXPECT_EQ(failure({nullptr, no_keyring, file}),
              "The access token file " + file.string() + " is not a regular file.");
    // A FIFO no one writes to: refused at once, where reading it would wait for good.
    const fs::path fifo = dir / "fifo";
    // Mode 0600 passes the rule on other users' access, so the refusal can only come from the
    // file's type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failure({nullptr, no_keyring, fifo}),
              "The access token file " + fifo.string() + " is not a regular file.");
    // A missing parent folder means there is no token file, which is not an error.
    EXPECT_EQ(read_token_file(dir / "missing" / "access_token"), std::nullopt);
    write_file(dir / "plain", secret, fs::perms::owner_read);
    EXPECT_EQ(read_token_file(dir / "plain" / "access_token"), std::nullopt);  // runs through a file
}

TEST_F(AccessToken, FileLargerThan4KiBIsRefused) {
    const std::string too_large =
        "The access token file " + file.string() + " is too large to be an access token.";
    // The limit counts raw bytes, not the trimmed token: the secret has 34 characters, so the
    // first row adds 4062 line ends to reach 4096 and is read, while one more is refused.
    const struct {
        std::size_t size;
        std::string failure;  // empty: the token is read
    } cases[] = {{4096, ""},
                 {4097, too_large},
                 {std::size_t{5} * 1024, too_large},
                 {std::size_t{1024} * 1024, too_large}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The token, then blanks up to the size: what a file with stray padding would hold.
        write_file(file, secret + std::string(c.size - secret.size(), '\n'),
                   fs::perms::owner_read | fs::perms::owner_write);
        if (c.failure.empty()) {
            EXPECT_EQ(read_token_file(file), std::optional<std::string>(secret));
        } else {
            EXPECT_EQ(failure({nullptr, no_keyring, file}), c.failure);
        }
    }
}

TEST(TokenFilePath, FollowsTheConfigFolderConvention) {
    struct Case {
        const char* xdg_config_home;
        const char* home;
        const char* expected;
    };
    // Only an absolute XDG_CONFIG_HOME is used; unset, empty and relative values all fall back to
    // .config under the home folder.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/vkfriends/access_token"},
        {nullptr, "/home/u", "/home/u/.config/vkfriends/access_token"},
        {"", "/home/u", "/home/u/.config/vkfriends/access_token"},
        {"relative/cfg", "/home/u", "/home/u/.config/vkfriends/access_token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(token_file_path(c.xdg_config_home, c.home), fs::path(c.expected));
    }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied before the variable changes, since setenv and unsetenv may invalidate the
            // pointer getenv returned.
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv(ScopedEnv&&) = delete;
    ScopedEnv& operator=(ScopedEnv&&) = delete;
    ~ScopedEnv() {
        // No value means the variable was unset before; one that was set but empty is held as an
        // empty string and put back as such.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(AccessToken, WithoutASessionBusTheKeyringIsSkippedAndTheFileUsed) {
    // A non-empty address gets past the check for a known bus, so this case covers a lookup that
    // goes on although nothing listens there.
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-such-bus").string()).c_str());
    const ScopedEnv display("DISPLAY", nullptr);
    EXPECT_EQ(token_from_keyring(), std::nullopt);

    // Now neither an address nor a socket is known, so the lookup ends before any bus is
    // contacted. This object is destroyed before `bus`, so the variable returns to its original
    // value in two steps.
    const ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());  // holds no "bus" socket
    EXPECT_EQ(token_from_keyring(), std::nullopt);

    write_file(file, "file-token\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_access_token({nullptr, token_from_keyring, file}), "file-token");

    // With this variable unset and the keyring still out of reach, the overload without arguments
    // has to find `file` through XDG_CONFIG_HOME.
    const ScopedEnv env("VK_ACCESS_TOKEN", nullptr);
    const ScopedEnv config("XDG_CONFIG_HOME", dir.c_str());
    EXPECT_EQ(read_access_token(), "file-token");
}

}  // namespace
}  // namespace vkf
