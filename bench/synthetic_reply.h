#pragma once

#include <string>

namespace vkf::bench {

// A friends.get reply shaped like the service's: ids past 2^31 here and there, Cyrillic names,
// the can_access_closed/is_closed flags and a track_code on every friend (about 180 bytes each).
std::string friends_reply(int friends);

}  // namespace vkf::bench
