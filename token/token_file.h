#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vkf {

// The token kept in `path`, blanks and line ends around it trimmed; nothing when the file does
// not exist or holds only blanks. A file that group or others have any permission on is refused
// with a message naming it and the chmod command that makes it private. Refused too, each with its
// own message: anything but a regular file (before a byte is read, so a FIFO cannot block the
// search), a file of more than 4 KiB, and a file that cannot be read.
std::optional<std::string> read_token_file(const std::filesystem::path& path);

}  // namespace vkf
