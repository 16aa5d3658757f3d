#pragma once
// Text from outside (the service's messages, ids read from a file) on its way to a terminal.
#include <cstddef>
#include <string>
#include <string_view>

namespace vkf {

// `text` on one line: each line break (CR LF, LF or CR) becomes one blank, and any other control
// character (C0, DEL, C1) becomes "?", so a message cannot move the cursor or send commands to
// the terminal.
std::string one_line(std::string_view text);

// A failure's message as the window shows it, on one line: ended with a full stop when it has none.
std::string message_line(std::string_view message);

// `text` in double quotes for a message, on one line, cut to at most `limit` characters as any
// quoted text is (see shortened).
std::string quoted(std::string_view text, std::size_t limit = 40);

}  // namespace vkf
