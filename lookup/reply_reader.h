#pragma once

#include "friends/friend_record.h"
#include "lookup/friend_search.h"

#include <string_view>

namespace vkf {

class JsonDocument;

// Reads a friends.get reply: shows "Найдено <response.count> друзей" as soon as the count is
// read, then appends one TUser per element of response.items, in order. An items value that is
// not an array gives no records. Throws on the first member that is absent or cannot be read;
// the records appended until then stay, the last one with the fields filled before the stop.
// When the reply has no `response` but carries the service's own error, the message is
// "VK API error <code>: <text>".
void read_friends_reply(const JsonDocument& reply, TUsers& users, const ShowCount& show_count);

}  // namespace vkf
