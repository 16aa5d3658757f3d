/*
 * Cuts text by whole UTF-8 characters and replaces control characters. Where both are done, the
 * cut comes first, so the replacing pass scans only what is kept. A full stop or quotes are added
 * last.
 */
#include "base/safe_text.h"

#include "base/text.h"

#include <algorithm>

namespace vkf {

std::string length_capped(std::string_view text, std::size_t limit) {
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // …
    if (limit == 0) {
        return {};
    }
    // Where the text would be cut, should it turn out longer than the limit.
    std::size_t cut = 0;
    std::size_t at = 0;
    // With limit 3, "abcd" sets cut to 2 and, with text left at the fourth character, gives "ab…";
    // "abc" ends the loop first and comes back whole.
    for (std::size_t characters = 0; at < text.size(); ++characters) {
        if (characters == limit) {
            return std::string(text.substr(0, cut)).append(ellipsis);
        }
        if (characters == limit - 1) {
            cut = at;
        }
        at += std::max<std::size_t>(utf8_character_length(text, at), 1);
    }
    return std::string(text);
}

std::string printable_capped(std::string_view text, std::size_t limit) {
    // Replacing keeps the cap: each character shown as '?' still counts as one.
    std::string capped = length_capped(text, limit);
    std::string shown;
    shown.reserve(capped.size());
    std::size_t at = 0;
    while (at < capped.size()) {
        const auto byte = static_cast<unsigned char>(capped[at]);
        const std::size_t length = utf8_character_length(capped, at);
        // A length of 2 proves the second byte exists before it is read.
        const bool c1 = byte == 0xC2 && length == 2 && static_cast<unsigned char>(capped[at + 1]) <= 0x9F;
        if (length == 0 || byte < 0x20 || byte == 0x7F || c1) {
            shown.push_back('?');
            // Length is 0 for an invalid byte; without the minimum of 1 the loop would never end.
            at += std::max<std::size_t>(length, 1);
        } else {
            shown.append(capped, at, length);
            at += length;
        }
    }
    return shown;
}

std::string single_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;  // the LF after it makes the blank
        }
        // Stays 0 at the end of the text, so a final C2 byte is not taken for a C1 control.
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

std::string single_line_sentence(std::string_view message) {
    return with_full_stop(single_line(message));
}

std::string quoted_single_line(std::string_view text, std::size_t limit) {
    // The quotes come on top of the limit: at most 42 characters by default.
    return '"' + single_line(length_capped(text, limit)) + '"';
}

}  // namespace vkf
