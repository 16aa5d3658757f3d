#pragma once

#include "base/text.h"  // token_mask and mask_token, which hide the token in every text

#include <string>
#include <string_view>

namespace vkf {

// The service's API endpoint (its web site, where profile pages live, is with the friend record).
inline constexpr std::string_view ApiHost = "api.vk.com";

// Percent-encodes the bytes of `text` for a query value: ASCII letters, digits and "-._~" stay,
// every other byte becomes "%XX" with uppercase hex, so nothing in it can start another parameter.
std::string percent_encode(std::string_view text);

// The friends.get address for `user_input` exactly as typed, with its four parameters in order:
// https://api.vk.com/method/friends.get?user_id=<input>&fields=name&access_token=<token>&v=5.130
std::string friends_get_url(std::string_view user_input, std::string_view access_token);

// The same address with the token replaced by token_mask: the only form that may be logged.
std::string masked_friends_get_url(std::string_view user_input);

}  // namespace vkf
