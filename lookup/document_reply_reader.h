#pragma once
// The thorough road for a friends.get reply: read through the whole parsed document, so that any
// reply, of any shape, gets the message that tells what is wrong with it.
#include "friends/friend_record.h"
#include "lookup/search_callbacks.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>

namespace vkf {

class JsonDocument;

// Reads a friends.get reply: hands response.count to `take_count` as soon as it is read, then
// appends one TUser per element of response.items, in order. An items value that is
// not an array gives no records. Throws on the first member that is absent or cannot be read;
// the records appended until then stay, the last one with the fields filled before the stop.
// When the reply has no `response` but carries the service's own error, VkApiError is thrown.
void read_friends_document(const JsonDocument& reply, TUsers& users, const TakeCount& take_count);

// The exporter's reading: the count returned rather than handed over, and an items value that is
// not an array thrown as "The reply from VK has no list in "response.items"." (a list not read must
// not be saved as an empty one).
std::int32_t read_friends_list(const JsonDocument& reply, TUsers& users);

// Reads a friend list that stands where a friends.get reply's `response` stands (one call's result
// in an execute reply, say), as read_friends_list does and with the same messages: a missing count is "The
// reply from VK has no "response.count".", wherever the list stood.
std::int32_t read_friends_response(const boost::json::value& response, TUsers& users);

// The service's own words in a JSON value, capped and printable as printable_capped makes a text
// (base/safe_text.h). A string is cut where it lies, without a copy: a refusal may carry megabytes
// of text.
std::string printable_capped_json(const boost::json::value& value);

// Throws "The reply from VK has no "<path>"."
[[noreturn]] void throw_absent(const std::string& path);

// A refusal carries {"error": {"error_code": 5, "error_msg": "..."}} instead of `response`; its own
// words tell the user far more than a missing member would. Throws VkApiError for such a reply
// ("VK API error <code>: <text>"), else the absence of `path`.
[[noreturn]] void throw_refusal_or_absent(const JsonDocument& reply, const std::string& path);

}  // namespace vkf
