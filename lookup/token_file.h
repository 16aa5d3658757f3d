#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vkf {

// The token kept in `path`, blanks and line ends around it trimmed; nothing when the file does
// not exist or holds only blanks. A file that group or others may read is refused with a message
// naming it and the chmod command that makes it private; other failures to read it throw too.
std::optional<std::string> read_token_file(const std::filesystem::path& path);

}  // namespace vkf
