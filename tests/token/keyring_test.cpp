// Runs only under with_keyring.sh, which starts a private D-Bus session with an unlocked
// gnome-keyring, stores the token named in VKF_TEST_KEYRING_TOKEN, runs the first test, locks
// the keyring and runs the second.
#include "token/access_token.h"
#include "token/keyring_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vkf {
namespace {

TEST(RealKeyring, StoredTokenIsFoundAndBeatsTheFile) {
    const char* stored = std::getenv("VKF_TEST_KEYRING_TOKEN");
    ASSERT_NE(stored, nullptr) << "run through with_keyring.sh";
    EXPECT_EQ(token_from_keyring(), std::optional<std::string>(stored));

    const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "token-file";
    std::ofstream(file) << "file-token";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    EXPECT_EQ(read_access_token({nullptr, token_from_keyring, file}), stored);
    EXPECT_EQ(read_access_token({"env-token", token_from_keyring, file}), "env-token");
}

// The wrapper has locked the keyring: the item is skipped, nothing is unlocked, the file is used.
TEST(RealKeyring, LockedItemIsSkippedForTheFile) {
    EXPECT_EQ(token_from_keyring(), std::nullopt);
    const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "token-file";
    EXPECT_EQ(read_access_token({nullptr, token_from_keyring, file}), "file-token");
}

}  // namespace
}  // namespace vkf
