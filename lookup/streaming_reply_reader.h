#pragma once
// The quick road for a friends.get reply of the usual shape: read straight from the text into
// records as the parser streams through it, without building a document of the whole reply first.
#include "friends/friend_record.h"
#include "lookup/search_callbacks.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vkf {

// Reads `text` when it is a well-formed reply of the usual shape,
//   {"response": {"count": <integer>, "items": [{"id": <integer>, "first_name": "<text>",
//                                                 "last_name": "<text>", ...}, ...], ...}, ...}
// with members in any order and any other members anywhere, each of these at most once. Then it
// hands the count over and appends the records exactly as read_friends_document does for the
// parsed text, and returns true. For anything else (a syntax error, a refusal, a member absent,
// repeated or of another kind) it returns false having handed over and appended nothing, and the
// caller reads the text through the document, whose reader words the message.
bool stream_usual_friends_reply(std::string_view text, TUsers& users, const TakeCount& take_count);

// The same reading for a caller that wants the count returned rather than handed over: the
// records appended to `users` and the count returned (read as read_integer reads it); nothing, with
// nothing appended, when the text is not of the usual shape.
std::optional<std::int32_t> stream_usual_friends_list(std::string_view text, TUsers& users);

}  // namespace vkf
