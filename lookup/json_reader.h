#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vkf {

// Replies nest three levels deep; the limit only keeps a hostile reply from growing the parser's
// stack without end.
inline constexpr std::size_t max_json_nesting = 1000;

// A parsed reply. The tree lives in one arena that is released with the document, so reading a
// large reply costs one allocation pass and one release.
class JsonDocument {
  public:
    // Parses the first complete JSON value of `text`; whatever follows it is ignored. A text that
    // is empty or only blanks gives a document with no members, where every lookup is absent. Half
    // of a UTF-16 surrogate pair in a string is read as U+FFFD (see with_lone_surrogates_mended).
    // Throws with the user's message when the text is not well-formed JSON ("Error at line L,
    // Pos P:Unexpected token (T) encountered.", "Invalid character at line L, pos P: 'C'", ...).
    static JsonDocument parse(std::string_view text);

    // The value at a dotted path such as "response.count", or nullptr when the path is absent.
    [[nodiscard]] const boost::json::value* find(std::string_view path) const;

    [[nodiscard]] const boost::json::value& root() const { return root_; }

  private:
    explicit JsonDocument(boost::json::value root) : root_(std::move(root)) {}

    boost::json::value root_;  // null for an empty text
};

// The text with each escape of half a UTF-16 surrogate pair (a high half not followed by the
// escape of a low one, or a low half alone) replaced by "\ufffd", of the same length: JSON allows
// them, the parser does not, and a name is worth keeping with U+FFFD in place of half a letter.
// Nothing when the text holds none; a well-formed pair is left as it is.
std::optional<std::string> with_lone_surrogates_mended(std::string_view text);

// The value at a dotted path below `from`: each name matches a member exactly, letter case
// included. Absent (nullptr) when a member is missing or the path runs through a non-object.
const boost::json::value* find_path(const boost::json::value& from, std::string_view path);

// Reads a value as a signed 32-bit integer: an integer keeps its low 32 bits, a real is rounded
// to the nearest integer with halves to even, a string must hold a decimal integer that fits,
// true and false are 1 and 0. Throws "\"x\" is an invalid integer" for a string (or a real)
// that cannot be read, and "Cannot convert data from Null value" / "... array value" /
// "... object value" for the three kinds that hold no number.
std::int32_t read_integer(const boost::json::value& value);

// As read_integer, but keeps all 64 bits: friend ids are moving past 32 bits. A value outside the
// signed 64-bit range (an integer past INT64_MAX, a real or a string too large) is refused as
// "\"<digits>\" is an invalid integer".
std::int64_t read_integer64(const boost::json::value& value);

// Reads a value as text: a string's own characters, an integer in decimal, a real in exponent
// form ("1.5E0"), "True" or "False"; null, arrays and objects throw as read_integer does.
std::string read_text(const boost::json::value& value);

// As read_text, appending to `out` so names can be joined without temporaries.
void append_text(const boost::json::value& value, std::string& out);

inline bool is_array(const boost::json::value& value) {
    return value.is_array();
}
inline std::size_t array_length(const boost::json::value& value) {
    return value.get_array().size();
}
inline const boost::json::value& array_element(const boost::json::value& value, std::size_t index) {
    return value.get_array()[index];
}

}  // namespace vkf
