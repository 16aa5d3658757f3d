#pragma once
// The thorough road for a friends.get reply: read through the whole parsed document, so that any
// reply, of any shape, gets the message that tells what is wrong with it.
#include "friends/friend_record.h"
#include "lookup/search_callbacks.h"

namespace vkf {

class JsonDocument;

// Reads a friends.get reply: shows "Найдено <response.count> друзей" as soon as the count is
// read, then appends one TUser per element of response.items, in order. An items value that is
// not an array gives no records. Throws on the first member that is absent or cannot be read;
// the records appended until then stay, the last one with the fields filled before the stop.
// When the reply has no `response` but carries the service's own error, VkApiError is thrown.
void read_friends_document(const JsonDocument& reply, TUsers& users, const ShowCount& show_count);

}  // namespace vkf
