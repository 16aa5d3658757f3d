#pragma once

#include <string>
#include <string_view>

namespace vkf {

// Writes `text` (the friend list's lines) to `path`, replacing what the file held.
// The file is created with mode 0666 less the umask. It is emptied only after an exclusive lock
// is held, so a file another process has locked is left untouched.
// Throws "Unable to create file "<path>": <reason>" when the file cannot be opened, locked or
// emptied, and "Stream write error" when a write falls short (what was written stays).
void write_friend_list_file(const std::string& path, std::string_view text);

}  // namespace vkf
