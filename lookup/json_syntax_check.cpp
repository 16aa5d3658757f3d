/*
 * Goes through a text that the JSON parser rejected and words the user's message for its first
 * fault. describe_json_syntax_error pulls tokens from a Scanner one at a time and checks each
 * against what the grammar allows next, keeping a stack of open containers. A malformed token is
 * caught by the Scanner, a sound one in the wrong place by that loop, and both leave their
 * sentence in the Scanner's fault_. Tokens are offsets into the viewed text, which has to stay
 * alive during the scan.
 */
#include "lookup/json_syntax_check.h"

#include "base/safe_text.h"
#include "base/text.h"

#include <glib.h>

#include <cstdint>
#include <vector>

namespace vkf {
namespace {

// Long tokens (a whole string value, say) are cut in messages so the dialog stays readable.
constexpr std::size_t shown_token_limit = 40;

// The four blanks JSON allows between tokens; a form feed there is an invalid character.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Wider than the letters of true, false and null, so that a misspelt word such as nul1 is quoted
// whole.
bool is_word_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// Takes number characters in any order and leaves the judging to is_valid_number, so 1.2.3 is
// reported as one token.
bool is_number_char(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Goes through unsigned char because a plain char may be signed, and bytes from 0x80 up would then
// compare as negative.
unsigned byte_at(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

// A character as the message shows it: printable ASCII and whole UTF-8 characters as they are,
// anything else (control characters, broken UTF-8) as \xNN so the message stays printable.
std::string shown_character(std::string_view text, std::size_t i) {
    const unsigned c = byte_at(text, i);
    if (c > 0x20 && c < 0x7F) {
        return {text.data() + i, 1};
    }
    // A length of 0 means that no whole character starts here; the single byte is shown then.
    const std::size_t n = c >= 0x80 ? utf8_character_length(text, i) : 1;
    const std::string_view character = text.substr(i, n == 0 ? 1 : n);
    if (n > 1 && g_unichar_isprint(g_utf8_get_char_validated(character.data(), gssize(n))) != FALSE) {
        return std::string(character);
    }
    // Unprintable ones (a byte order mark, say) are spelled out byte by byte.
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string shown;
    for (const char byte : character) {
        const auto b = static_cast<unsigned char>(byte);
        shown += {'\\', 'x', digits[b >> 4U], digits[b & 0xFU]};
    }
    return shown;
}

// A token as the message shows it: cut when long, control characters (a C1 one inside a string)
// as '?' as in any text quoted from the reply.
std::string shown_token(std::string_view token) {
    if (token.size() <= shown_token_limit) {
        return printable_capped(token);
    }
    std::size_t cut = shown_token_limit;
    // Bytes of the form 10xxxxxx continue a character. If a two-byte letter fills bytes 39 and 40,
    // the cut moves from 40 to 39 and the letter is dropped whole.
    while (cut > 0 && (byte_at(token, cut) & 0xC0U) == 0x80U) {
        --cut;  // never split a UTF-8 character
    }
    return printable_capped(token.substr(0, cut)) + "...";
}

struct Place {
    std::size_t line = 0;
    std::size_t pos = 0;
};

Place place_of(std::string_view text, std::size_t offset) {
    Place place;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const char c = text[i];
        // The CR of a CR LF pair is passed over and its LF counts the break; otherwise one break
        // would count as two lines.
        const bool cr_before_lf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if (c == '\n' || (c == '\r' && !cr_before_lf)) {
            ++place.line;
            line_start = i + 1;
        }
    }
    place.pos = offset - line_start;
    return place;
}

// Strings are kept apart from the other scalars because only a string may be a key.
enum class Kind { begin_object, end_object, begin_array, end_array, colon, comma, string, scalar, end };

struct Token {
    Kind kind = Kind::end;
    std::size_t start = 0;
    std::size_t size = 0;
};

// Wants an optional minus, an integer part, then an optional fraction and exponent with at least
// one digit each: -0.5e+3 passes, while 1. and 1e do not.
bool is_valid_number(std::string_view s) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
        }
        return i > from;
    };
    if (i < s.size() && s[i] == '-') {
        ++i;
    }
    // A leading 0 is the whole integer part, so in 01 the 1 is left over and the final length
    // check refuses it.
    if (i < s.size() && s[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == s.size();
}

// Splits the text into JSON tokens; on the first fault it stores the message and stops.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // False means that fault_ is set. The end of the text is a token, not a failure, and the
    // caller decides whether it may stand there.
    bool next(Token& token);
    [[nodiscard]] const std::string& fault() const { return fault_; }

    bool unexpected(const Token& token) {
        if (token.kind == Kind::end) {
            return fail_at(token.start, "Unexpected EOF encountered.");
        }
        return fail_at(
            token.start,
            "Unexpected token (" + shown_token(text_.substr(token.start, token.size)) + ") encountered.");
    }

  private:
    // Returns false whatever the fault, so a caller can report and stop in one return statement.
    bool fail_at(std::size_t offset, const std::string& text) {
        fault_ = json_error_prefix(text_, offset) + text;
        return false;
    }
    bool invalid_character(std::size_t offset) {
        const Place place = place_of(text_, offset);
        fault_ = "Invalid character at line " + std::to_string(place.line) + ", pos " +
                 std::to_string(place.pos) + ": '" + shown_character(text_, offset) + "'";
        return false;
    }
    bool invalid_escape(std::size_t offset, std::size_t size) {
        return fail_at(offset, "Invalid escape sequence (" + printable_capped(text_.substr(offset, size)) +
                                   ") encountered.");
    }

    bool word(Token& token);
    bool number(Token& token);
    bool string(Token& token);
    bool escape(std::size_t& i);
    bool unicode_escape(std::size_t& i);

    std::string_view text_;
    std::size_t at_ = 0;
    std::string fault_;
};

bool Scanner::next(Token& token) {
    while (at_ < text_.size() && is_blank(text_[at_])) {
        ++at_;
    }
    // Set after the blanks are skipped, so an EOF message points at the very end of the text.
    token = Token{Kind::end, at_, 0};
    if (at_ == text_.size()) {
        return true;
    }
    const char c = text_[at_];
    const auto single = [&](Kind kind) {
        token = Token{kind, at_++, 1};
        return true;
    };
    switch (c) {
        case '{':
            return single(Kind::begin_object);
        case '}':
            return single(Kind::end_object);
        case '[':
            return single(Kind::begin_array);
        case ']':
            return single(Kind::end_array);
        case ':':
            return single(Kind::colon);
        case ',':
            return single(Kind::comma);
        case '"':
            return string(token);
        case 't':
        case 'f':
        case 'n':
            return word(token);
        default:
            break;
    }
    // A number begins with a minus or a digit, so +1 is an invalid character at the plus, while a
    // lone minus becomes a token that is_valid_number refuses.
    if (c == '-' || is_digit(c)) {
        return number(token);
    }
    return invalid_character(at_);
}

bool Scanner::word(Token& token) {
    std::size_t end = at_;
    while (end < text_.size() && is_word_char(text_[end])) {
        ++end;
    }
    token = Token{Kind::scalar, at_, end - at_};
    at_ = end;
    const std::string_view lexeme = text_.substr(token.start, token.size);
    if (lexeme != "true" && lexeme != "false" && lexeme != "null") {
        return unexpected(token);
    }
    return true;
}

bool Scanner::number(Token& token) {
    std::size_t end = at_;
    while (end < text_.size() && is_number_char(text_[end])) {
        ++end;
    }
    token = Token{Kind::scalar, at_, end - at_};
    at_ = end;
    if (!is_valid_number(text_.substr(token.start, token.size))) {
        return unexpected(token);
    }
    return true;
}

// Moves i ahead by whole characters and escapes; at_ follows only at the closing quote. The token
// includes both quotes, so messages show them too.
bool Scanner::string(Token& token) {
    std::size_t i = at_ + 1;
    while (true) {
        if (i >= text_.size()) {
            return fail_at(text_.size(), "Unexpected EOF encountered.");
        }
        const unsigned c = byte_at(text_, i);
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            if (!escape(i)) {
                return false;
            }
            continue;
        }
        if (c < 0x20) {
            return invalid_character(i);
        }
        // The 0 given for broken UTF-8 must be caught before the step, or the loop would stay on
        // this byte forever.
        const std::size_t n = utf8_character_length(text_, i);
        if (n == 0) {
            return invalid_character(i);
        }
        i += n;
    }
    token = Token{Kind::string, at_, i + 1 - at_};
    at_ = i + 1;
    return true;
}

// `i` stands on a backslash; moves past the whole escape.
bool Scanner::escape(std::size_t& i) {
    if (i + 1 >= text_.size()) {
        return fail_at(text_.size(), "Unexpected EOF encountered.");
    }
    const char e = text_[i + 1];
    switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            i += 2;
            return true;
        case 'u':
            return unicode_escape(i);
        default:
            break;
    }
    // A byte that is not visible ASCII is reported by itself, where shown_character can spell it
    // out.
    if (byte_at(text_, i + 1) <= 0x20 || byte_at(text_, i + 1) >= 0x7F) {
        return invalid_character(i + 1);
    }
    return invalid_escape(i, 2);
}

bool Scanner::unicode_escape(std::size_t& i) {
    std::size_t n = 0;
    while (n < 4 && i + 2 + n < text_.size() && is_hex(text_[i + 2 + n])) {
        ++n;
    }
    if (n < 4) {
        if (i + 2 + n >= text_.size()) {
            return fail_at(text_.size(), "Unexpected EOF encountered.");
        }
        return invalid_escape(i, 2 + n);
    }
    // Half of a surrogate pair is no fault here: the reader takes it as U+FFFD.
    i += 6;
    return true;
}

// The forms with an end apply just after an opening bracket, where the container may be empty.
// After a comma the plain forms apply, which makes [1,] a fault.
enum class Expect { value, value_or_end_array, key_or_end_object, key, colon, comma_or_end };

}  // namespace

std::string json_error_prefix(std::string_view text, std::size_t offset) {
    const Place place = place_of(text, offset);
    return "Error at line " + std::to_string(place.line) + ", Pos " + std::to_string(place.pos) + ":";
}

// In [1 2] the 1 completes a value, so a comma or the closing bracket is due and the 2 is reported
// at pos 3.
std::string describe_json_syntax_error(std::string_view text) {
    Scanner scanner(text);
    std::vector<Kind> open;  // the containers entered and not yet closed
    Expect expect = Expect::value;
    Token token;
    while (scanner.next(token)) {
        bool value_done = false;
        bool fits = true;
        switch (expect) {
            case Expect::value:
            case Expect::value_or_end_array:
                if (token.kind == Kind::string || token.kind == Kind::scalar) {
                    value_done = true;
                } else if (token.kind == Kind::begin_object) {
                    open.push_back(Kind::begin_object);
                    expect = Expect::key_or_end_object;
                } else if (token.kind == Kind::begin_array) {
                    open.push_back(Kind::begin_array);
                    expect = Expect::value_or_end_array;
                } else if (token.kind == Kind::end_array && expect == Expect::value_or_end_array) {
                    open.pop_back();
                    value_done = true;
                } else {
                    fits = false;
                }
                break;
            case Expect::key_or_end_object:
            case Expect::key:
                if (token.kind == Kind::string) {
                    expect = Expect::colon;
                } else if (token.kind == Kind::end_object && expect == Expect::key_or_end_object) {
                    open.pop_back();
                    value_done = true;
                } else {
                    fits = false;
                }
                break;
            case Expect::colon:
                fits = token.kind == Kind::colon;
                expect = Expect::value;
                break;
            case Expect::comma_or_end: {
                // The stack cannot be empty here: this state is entered only when a value ends
                // inside a container.
                const bool in_object = open.back() == Kind::begin_object;
                if (token.kind == Kind::comma) {
                    expect = in_object ? Expect::key : Expect::value;
                } else if (token.kind == (in_object ? Kind::end_object : Kind::end_array)) {
                    open.pop_back();
                    value_done = true;
                } else {
                    fits = false;
                }
                break;
            }
        }
        if (!fits) {
            scanner.unexpected(token);
            break;
        }
        if (value_done) {
            // The outermost value is complete, so text after it is not looked at, just as
            // JsonDocument::parse ignores it.
            if (open.empty()) {
                return {};
            }
            expect = Expect::comma_or_end;
        }
    }
    // Reached only with a fault stored. The end token fits no state, so a text that stops early
    // gets its EOF message here.
    return scanner.fault();
}

}  // namespace vkf
