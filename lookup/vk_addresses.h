#pragma once

#include "base/text.h"  // token_mask and mask_token, which hide the token in every text

#include <cstdint>
#include <span>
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

// The friends.get address for a later page of a list, the offset between the name fields and the
// token: ...?user_id=<input>&fields=name&offset=<offset>&access_token=<token>&v=5.130
std::string friends_page_url(std::string_view user_input, std::int32_t offset, std::string_view access_token);
std::string masked_friends_page_url(std::string_view user_input, std::int32_t offset);

// One friends.get call of a batch: whose friends, and from which place in the list.
struct FriendsCall {
    std::int64_t user_id = 0;
    std::int32_t offset = 0;  // 0 for the first page
};

// The VKScript that runs `calls` in one request and returns their results in the same order, each
// under the member and the offset it was asked for:
//   return [{"id":1,"offset":0,"friends":API.friends.get({"user_id":1,"fields":"name"})},
//           {"id":2,"offset":5000,"friends":API.friends.get({"user_id":2,"fields":"name",
//           "offset":5000})}];
// Made from numbers only, so nothing typed can change the code.
std::string execute_code(std::span<const FriendsCall> calls);

// The execute address for `calls`: https://api.vk.com/method/execute?code=<code>&access_token=
// <token>&v=5.130, the code and the token percent-encoded.
std::string execute_url(std::span<const FriendsCall> calls, std::string_view access_token);
std::string masked_execute_url(std::span<const FriendsCall> calls);

}  // namespace vkf
