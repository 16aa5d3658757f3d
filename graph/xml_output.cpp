#include "graph/xml_output.h"

#include "base/text.h"

#include <utility>

namespace vkf {

namespace {

// Blocks of this size keep the writes few and the memory flat, however large the graph.
constexpr std::size_t block_size = std::size_t{64} * 1024;

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// U+FFFE and U+FFFF are characters XML does not allow: EF BF BE and EF BF BF.
bool is_noncharacter(std::string_view character) {
    return character.size() == 3 && character[0] == '\xEF' && character[1] == '\xBF' &&
           (character[2] == '\xBE' || character[2] == '\xBF');
}

}  // namespace

XmlOutput::XmlOutput(GraphSink sink) : sink_(std::move(sink)) {
    buffer_.reserve(block_size + block_size / 4);
}

XmlOutput& XmlOutput::raw(std::string_view markup) {
    buffer_.append(markup);
    hand_on_when_full();
    return *this;
}

XmlOutput& XmlOutput::text(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = utf8_character_length(text, at);
            const std::string_view character = text.substr(at, length);
            buffer_.append(length == 0 || is_noncharacter(character) ? replacement : character);
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (c) {
            case '<':
                buffer_.append("&lt;");
                break;
            case '>':
                buffer_.append("&gt;");
                break;
            case '&':
                buffer_.append("&amp;");
                break;
            case '"':
                buffer_.append("&quot;");
                break;
            case '\'':
                buffer_.append("&apos;");
                break;
            default:
                // A line end or tab in an attribute would come back as a blank anyway.
                buffer_.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
        }
        ++at;
    }
    hand_on_when_full();
    return *this;
}

void XmlOutput::finish() {
    if (!buffer_.empty()) {
        sink_(buffer_);
        buffer_.clear();
    }
}

void XmlOutput::hand_on_when_full() {
    if (buffer_.size() >= block_size) {
        sink_(buffer_);
        buffer_.clear();
    }
}

}  // namespace vkf
