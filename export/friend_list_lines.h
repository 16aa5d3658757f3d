#pragma once

#include "app/users.h"

#include <string>
#include <vector>

namespace vkf {

// One line per friend, in list order: Id, blank, FullName, blank, ProfileLink, line feed.
// Bytes are taken as held: no trimming, no escaping, no conversion.
std::vector<std::string> friend_list_lines(const TUsers& users);

}  // namespace vkf
