/*
 * Finds the access token by asking the environment, the keyring and the file in turn, each only
 * when those before it had none. The overload without arguments gathers the sources from the
 * process environment and hands them to the other.
 */
#include "token/access_token.h"

#include "token/keyring_token.h"
#include "token/token_file.h"

#include <glib.h>

#include <cstdlib>
#include <stdexcept>

namespace vkf {

std::filesystem::path token_file_path(const char* xdg_config_home, const char* home) {
    std::filesystem::path config;
    // An empty value fails this test too, as its first character is the terminator.
    if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
        config = xdg_config_home;
    } else {
        config =
            std::filesystem::path(home != nullptr && home[0] != '\0' ? home : g_get_home_dir()) / ".config";
    }
    return config / "vkfriends" / "access_token";
}

std::string read_access_token(const TokenSources& sources) {
    if (sources.environment != nullptr && sources.environment[0] != '\0') {
        return sources.environment;
    }
    if (sources.keyring) {
        // A returned string is used as it is, so a source without a token must give nullopt, not
        // an empty string.
        if (std::optional<std::string> token = sources.keyring()) {
            return std::move(*token);
        }
    }
    // An exception from here, such as for a refused file, passes through in place of the message
    // below.
    if (std::optional<std::string> token = read_token_file(sources.file)) {
        return std::move(*token);
    }
    throw std::runtime_error(
        "No VK access token is set. Set it in one of three ways: the environment variable "
        "VK_ACCESS_TOKEN; the desktop keyring, with: secret-tool store --label=\"vkfriends access token\" "
        "application vkfriends; or the file " +
        sources.file.string() + ", readable by you alone (chmod 600).");
}

std::string read_access_token() {
    return read_access_token(
        TokenSources{std::getenv("VK_ACCESS_TOKEN"), token_from_keyring,
                     token_file_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))});
}

}  // namespace vkf
