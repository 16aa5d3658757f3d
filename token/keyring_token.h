#pragma once

#include <optional>
#include <string>

namespace vkf {

// The secret of the desktop keyring item with attribute application=vkfriends, as stored by
//   secret-tool store --label="vkfriends access token" application vkfriends
// Nothing when there is no session bus, no secret service, no such item, or the item is locked:
// none of these is an error, and nothing is unlocked, so the user is never prompted.
std::optional<std::string> token_from_keyring();

}  // namespace vkf
