#pragma once

#include "friends/friend_record.h"

#include <string>

namespace vkf {

// The saved file's text: one line per friend, in list order: Id, blank, FullName, blank,
// ProfileLink, line feed. Bytes are taken as held: no trimming, no escaping, no conversion.
// All lines share one buffer, so a long list costs one allocation, not one per friend.
std::string friend_list_text(const TUsers& users);

// One friend's line of that text, added at the end of `text`.
void append_friend_line(std::string& text, const TUser& user);

}  // namespace vkf
