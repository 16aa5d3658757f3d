#include "http/body_charset.h"

#include "base/text.h"
#include "http/http_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkf {
namespace {

TEST(BodyCharset, FindsTheCharsetParameter) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"application/json; charset=utf-8", "utf-8"},
        {"text/html;charset=windows-1251", "windows-1251"},
        {"text/html; CharSet=\"KOI8-R\"", "KOI8-R"},
        {"text/html; q=1; charset=cp1251 ", "cp1251"},
        {"application/json", ""},
        {"", ""},
    };
    for (const auto& [content_type, charset] : cases) {
        SCOPED_TRACE(content_type);
        EXPECT_EQ(charset_of(content_type), charset);
    }
}

TEST(BodyCharset, DecodesToUtf8) {
    const std::string privet_utf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // "Привет"
    const std::vector<std::tuple<const char*, std::string, std::string>> cases{
        {"application/json", privet_utf8, privet_utf8},
        {"application/json; charset=UTF-8", privet_utf8, privet_utf8},
        {"text/plain; charset=windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2", privet_utf8},
        {"text/plain; charset=koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", privet_utf8},
        {"text/plain; charset=iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"application/json", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"application/json", "", ""},
    };
    for (const auto& [content_type, body, expected] : cases) {
        SCOPED_TRACE(content_type);
        EXPECT_EQ(decode_body(body, content_type), expected);
    }
}

TEST(BodyCharset, RejectsWhatCannotBeText) {
    const std::vector<std::tuple<const char*, std::string, std::string>> cases{
        {"application/json", "{\"a\":\"\xff\"}", "The server's reply is not valid UTF-8 text."},
        {"application/json", std::string("\0\xc3", 2), "The server's reply is not valid UTF-8 text."},
        {"text/plain; charset=utf-8", "\xd0", "The server's reply is not valid UTF-8 text."},
        {"text/plain; charset=x-no-such", "abc",
         "The server's reply uses an unknown character set: x-no-such."},
        {"text/plain; charset=shift_jis", "\x81", "The server's reply is not valid shift_jis text."},
    };
    for (const auto& [content_type, body, message] : cases) {
        SCOPED_TRACE(content_type);
        try {
            decode_body(body, content_type);
            ADD_FAILURE() << "decoded without an error";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// The check a UTF-8 body passes: every well-formed character anywhere in the text (the word-at-a-time
// ASCII runs end at any alignment), nothing ill-formed, whether it stands alone, at the end or cut short.
TEST(BodyCharset, Utf8CheckTakesWellFormedTextOnly) {
    const std::string ascii_run(13, 'a');  // longer than one word, ending off a word boundary
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {std::string("a\0b", 3), true},
        {"\xd0\x9f\xd1\x80\xd0\xb8", true},  // При
        {"\xe2\x80\xa6", true},              // …
        {"\xef\xbf\xbf", true},              // U+FFFF
        {"\xf0\x9f\x98\x80", true},          // U+1F600
        {"\xf4\x8f\xbf\xbf", true},          // U+10FFFF, the last
        {ascii_run + "\xd0\x9f" + ascii_run + "\xe2\x80\xa6", true},
        {"\x80", false},              // continuation without a lead
        {"\xc0\xaf", false},          // overlong "/"
        {"\xc1\xbf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xd0", false},  // cut short at the end
        {"\xd0"
         "a",
         false},
        {"\xe2\x80", false},
        {ascii_run + "\xff" + ascii_run, false},
        {ascii_run + ascii_run + "\xd0", false},
        // Runs of letters in the middle of words, and a character cut short inside one.
        {"abc\xd0\x9f\xd1\x80\xd0\xb8xyz" + ascii_run + "\xd0\x9f\xf0\x9f\x98\x80", true},
        {"abc\xd0\x9f\xd1\x80\xd0" + ascii_run, false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(is_valid_utf8(text), valid);
    }
}

}  // namespace
}  // namespace vkf
