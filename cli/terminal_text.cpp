#include "cli/terminal_text.h"

#include "base/text.h"

namespace vkf {

std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;  // the LF after it makes the blank
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
        if (c == '\r' || c == '\n') {
            line += ' ';
        } else if (c < 0x20 || c == 0x7f) {
            line += '?';
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // A C1 control (U+0080-U+009F, such as the one-character CSI U+009B) is a command to a
            // terminal as much as ESC is.
            line += '?';
            ++i;
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

std::string message_line(std::string_view message) {
    return with_full_stop(one_line(message));
}

std::string quoted(std::string_view text, std::size_t limit) {
    return '"' + one_line(shortened(text, limit)) + '"';
}

}  // namespace vkf
