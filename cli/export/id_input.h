#pragma once
// The list of ids behind -i: a file, a pipe or standard input, one id a line.
#include <cstddef>
#include <string>
#include <vector>

namespace vkf {

// What an id list may hold; anything beyond is refused rather than read on without end (a device,
// a runaway pipe).
inline constexpr std::size_t max_id_line_bytes = 4096;
inline constexpr std::size_t max_listed_ids = 100000;
inline constexpr std::size_t max_id_list_bytes = std::size_t{16} * 1024 * 1024;

// The ids listed in `path` ("-": standard input), in order, repeats kept. Blank lines and lines
// starting with "#" are skipped, blanks around an id are ignored, and so is a UTF-8 byte-order mark
// at the start. The file is opened without
// waiting for a writer (a FIFO), and read as data comes. Throws UsageError naming the file and
// the line of the first fault: an unreadable file, a line that is not an id, too long a line, too
// many ids or too much input.
std::vector<std::string> read_id_list(const std::string& path);

// The same from an open descriptor, which stays open; `name` stands for it in messages.
std::vector<std::string> read_id_list(int fd, const std::string& name);

}  // namespace vkf
