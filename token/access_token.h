#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vkf {

// Where the access token may be kept, in the order they are asked.
struct TokenSources {
    const char* environment = nullptr;                    // VK_ACCESS_TOKEN, or nullptr
    std::function<std::optional<std::string>()> keyring;  // the desktop keyring
    std::filesystem::path file;                           // the private token file
};

// The token for the next request, read afresh at each search so a changed setting needs no
// restart: VK_ACCESS_TOKEN when set and not empty, else the keyring item with attribute
// application=vkfriends, else $XDG_CONFIG_HOME/vkfriends/access_token. Its format is not
// checked (tokens are not all hex). Throws a message naming the three ways to set it when none
// has one; no message ever holds the token.
std::string read_access_token();
std::string read_access_token(const TokenSources& sources);

// $XDG_CONFIG_HOME/vkfriends/access_token, or ~/.config/vkfriends/access_token when that
// variable is unset, empty or relative (relative ones are not honoured, as desktops agree).
std::filesystem::path token_file_path(const char* xdg_config_home, const char* home);

}  // namespace vkf
