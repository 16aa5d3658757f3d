/*
 * Escapes outside text for HTML and formats numbers, passing the results to an XmlOutput.
 * append_html_text walks the text by character: ASCII goes to append_ascii, longer characters to
 * shown, which decides on their code point. HtmlOutput's writers return the object itself so that
 * calls can be chained, and finish must come last to hand on what is still held.
 */
#include "report/html_output.h"

#include "base/text.h"

#include <array>
#include <charconv>
#include <utility>

namespace vkf {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The code point of a well-formed UTF-8 character of `length` bytes.
char32_t code_point(std::string_view character) {
    const auto byte = [&character](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(character[i]));
    };
    // The size picks the layout, and the masks strip the marker bits from each byte. C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9. ASCII must not come here: a single byte would fall to the
    // four-byte case and be read past its end.
    switch (character.size()) {
        case 2:
            return ((byte(0) & 0x1FU) << 6U) | (byte(1) & 0x3FU);
        case 3:
            return ((byte(0) & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU);
        default:
            return ((byte(0) & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) | ((byte(2) & 0x3FU) << 6U) |
                   (byte(3) & 0x3FU);
    }
}

// What a character past ASCII becomes on the page: itself, a blank, or U+FFFD.
std::string_view shown(std::string_view character) {
    const char32_t c = code_point(character);
    if (c >= 0x80 && c <= 0x9F) {
        return " ";  // a C1 control, as the saved file has it
    }
    // The last two code points of every plane are noncharacters, and the mask finds both: 0x1FFFE
    // and 0x1FFFF each leave 0xFFFE.
    const bool noncharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFEU) == 0xFFFEU;
    const bool reorders = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return noncharacter || reorders ? replacement : character;
}

void append_ascii(std::string& out, char c) {
    switch (c) {
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '&':
            out.append("&amp;");
            break;
        case '"':
            out.append("&quot;");
            break;
        case '\'':
            out.append("&#39;");
            break;
        default: {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
        }
    }
}

}  // namespace

void append_html_text(std::string& out, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            append_ascii(out, text[at]);
            ++at;
            continue;
        }
        const std::size_t length = utf8_character_length(text, at);
        out.append(length == 0 ? replacement : shown(text.substr(at, length)));
        // A byte that starts no valid character is replaced alone, and reading resumes at the next
        // byte, so the loop moves on whatever the input and valid text after it survives.
        at += length == 0 ? 1 : length;
    }
}

std::string grouped_count(std::int64_t value) {
    // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude does not
    // fit the signed type.
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    // Going from the right keeps the places still to come unshifted: 1234567 has 7 digits, so
    // commas go in at 4 and then at 1. Stopping at 0 keeps 123 from becoming ",123".
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return value < 0 ? "-" + digits : digits;
}

HtmlOutput::HtmlOutput(GraphSink sink) : out_(std::move(sink)) {}

HtmlOutput& HtmlOutput::raw(std::string_view markup) {
    out_.raw(markup);
    return *this;
}

HtmlOutput& HtmlOutput::text(std::string_view text) {
    // The buffer is kept between calls so that its capacity is reused; it must be emptied first or
    // the previous text would be written again.
    scratch_.clear();
    append_html_text(scratch_, text);
    out_.raw(scratch_);
    return *this;
}

HtmlOutput& HtmlOutput::count(std::int64_t value) {
    out_.raw(grouped_count(value));
    return *this;
}

HtmlOutput& HtmlOutput::coordinate(double value) {
    std::array<char, 32> digits{};
    const auto [end, error] = std::to_chars(digits.begin(), digits.end(), value, std::chars_format::fixed, 1);
    // A value too long for the 32 characters is written as "0", so the attribute still holds a
    // number.
    out_.raw(error == std::errc{} ? std::string_view(digits.data(), end - digits.begin()) : "0");
    return *this;
}

void HtmlOutput::finish() {
    out_.finish();
}

}  // namespace vkf
