#pragma once
// Hidden files that a save killed outright (SIGKILL, a power cut) left beside the list it was
// writing. A save holds a lock on its hidden file from the moment it makes it, so a hidden file
// that nobody holds is nobody's work any more, and a later run clears it away.
#include <functional>
#include <string>
#include <string_view>

namespace vkf {

// How long a hidden file must have gone unwritten before it is taken as left behind: a save makes
// and locks its file in one step, and this covers another run caught between the two.
inline constexpr int abandoned_after_seconds = 60;

// Removes from `folder` the hidden files ".<name>.XXXXXX" whose <name> `is_ours` accepts: regular
// files of this user, unlocked, last written over abandoned_after_seconds ago. What cannot be
// looked at or removed is left as it is; nothing is reported but to the debug log.
void remove_abandoned_files(const std::string& folder,
                            const std::function<bool(std::string_view name)>& is_ours);

// The same for the hidden files a save of `path` leaves (through its symbolic links, beside the
// file they lead to).
void remove_abandoned_saves_of(const std::string& path);

}  // namespace vkf
