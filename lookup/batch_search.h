#pragma once
// The exporter's requests: a page of one member's friends, and a batch of such pages in one
// execute request. The window's search (friend_search.h) is the first page of one member.
#include "lookup/execute_reply_reader.h"
#include "lookup/search_callbacks.h"
#include "lookup/vk_addresses.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// A friends.get reply holds at most this many friends when names are asked for; a longer list is
// asked for page by page, from offsets 5000, 10000, ...
inline constexpr std::int32_t friends_page_size = 5000;

// One execute request runs at most this many API calls.
inline constexpr std::size_t max_calls_per_request = 25;

// The page of `user_id`'s friends from `offset` on, with one friends.get request: for offset 0 the
// window's own request, byte for byte; the reply is read as the window reads it, with the same
// messages. Every failure throws the sentence the user reads, the service's refusal as VkApiError.
FriendsPage ask_friends_page(std::string_view user_id, std::int32_t offset, const std::string& access_token,
                             const HttpGet& get);

// One execute request for `calls` (at most 25), each call's result given to `done` as it is read
// (see read_execute_reply), the token masked in its failure. A failure of the request as a whole
// throws as ask_friends_page does; the calls not given a result by then get none.
void ask_friends_batch(std::span<const FriendsCall> calls, const std::string& access_token,
                       const HttpGet& get, const CallDone& done);

}  // namespace vkf
