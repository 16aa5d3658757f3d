// Text from outside made safe to show: capped between characters, printable, on one line.
#include "base/safe_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkf {
namespace {

// The cap counts characters, not bytes, and the ellipsis is one of the 200: a longer text keeps
// its first 199. In the split case, 198 letters and three ideographs make 201 characters, so one
// ideograph stays whole before the ellipsis. Broken bytes count as one each and come through
// unchanged here; turning them into '?' is left to printable_capped.
TEST(LengthCapped, IsCutTo200CharactersBetweenCharacters) {
    const std::string yo = "ё";  // two bytes
    const std::string bad_byte = "\xff";
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"short text unchanged", "abc", "abc"},
        {"exactly 200 characters unchanged", std::string(200, 'a'), std::string(200, 'a')},
        {"201 characters cut", std::string(201, 'a'), std::string(199, 'a') + "…"},
        {"two-byte characters counted as one",
         [&] {
             // 300 characters in 600 bytes, so a cap that counted bytes would cut far earlier than
             // the expected 199 letters.
             std::string text;
             for (int i = 0; i < 300; ++i) {
                 text += yo;
             }
             return text;
         }(),
         [&] {
             std::string text;
             for (int i = 0; i < 199; ++i) {
                 text += yo;
             }
             return text + "…";
         }()},
        {"a character is never split", std::string(198, 'a') + "日本語", std::string(198, 'a') + "日…"},
        {"a broken byte counts as one", std::string(198, 'a') + bad_byte + bad_byte + "z",
         std::string(198, 'a') + bad_byte + "…"},
        {"megabytes", std::string(std::size_t{8} * 1024 * 1024, 'm'), std::string(199, 'm') + "…"},
    };
    for (const auto& c : cases) {
        // The trace uses the case's name because one of the texts is 8 MiB long.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(length_capped(c.text), c.shown);
    }
}

// Text from the server reaches a message whole but harmless: controls and broken bytes as '?'.
TEST(PrintableCapped, ShowsControlsAndBrokenBytesAsQuestionMarks) {
    // The NUL case passes the length 9 (3 + 1 + 5), as the constructor would otherwise stop at the
    // NUL. The literal after \x9b is split because a hex escape would swallow the digits 31 that
    // follow. Each C1 control takes two bytes but gives one '?', so eight bytes become four marks.
    // In the last case 250 characters are cut to 199, which leaves 150 marks and 49 letters before
    // the ellipsis.
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"NUL no longer ends the text", std::string("Bad\0Stuff", 9), "Bad?Stuff"},
        {"C0, DEL", "a\tb\nc\x1b[0m\x7f", "a?b?c?[0m?"},
        {"C1, one character each", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "????"},
        {"a byte that starts no character",
         "\x9b"
         "31m\xff",
         "?31m?"},
        {"letters, no-break space and the ellipsis stay", "Ёж\xc2\xa0\xe2\x80\xa6", "Ёж\xc2\xa0\xe2\x80\xa6"},
        {"cut first, then shown: 199 characters and the ellipsis",
         std::string(150, '\x01') + std::string(100, 'x'),
         std::string(150, '?') + std::string(49, 'x') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable_capped(c.text), c.shown);
    }
}

// Line breaks become spaces and other controls become '?'. A CR LF pair counts as one break and
// gives one space, while two LFs give two. Tab is treated as a control, not as a space, and only
// the escape character of a terminal sequence is replaced, so its printable rest stays visible.
TEST(SingleLine, MessagesComeOutOnOneSafeLine) {
    struct Case {
        std::string text;
        std::string line;
    };
    const std::vector<Case> cases{
        {"Socket Error # 104\r\nConnection reset by peer.", "Socket Error # 104 Connection reset by peer."},
        {"Error connecting with SSL.\nwrong version number",
         "Error connecting with SSL. wrong version number"},
        {"a\rb\n\nc", "a b  c"},
        {"VK API error 30: This profile is private.", "VK API error 30: This profile is private."},
        {"bell\a tab\t esc\033[31m del\x7f", "bell? tab? esc?[31m del?"},
        {"csi\xc2\x9b"
         "31m nel\xc2\x85 last\xc2\x9f",
         "csi?31m nel? last?"},
        {"no-break\xc2\xa0space and \xc2\xbfletters\xc2\xbf stay",
         "no-break\xc2\xa0space and \xc2\xbfletters\xc2\xbf stay"},
        {"Найдено «3»", "Найдено «3»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(single_line(c.text), c.line);
    }
    // The sentence form adds a full stop only where the text does not end in one; the next check
    // shows that it is not doubled.
    EXPECT_EQ(single_line_sentence("VK API error 30: This profile is private"),
              "VK API error 30: This profile is private.");
    EXPECT_EQ(single_line_sentence("Read timed out."), "Read timed out.");
    EXPECT_EQ(single_line_sentence("Error connecting with SSL.\nwrong version number"),
              "Error connecting with SSL. wrong version number.");
    // The limit counts characters, and a cut never splits one: "Ж" is two bytes.
    EXPECT_EQ(quoted_single_line("abcЖde", 4), "\"abc…\"");
    // The ellipsis counts towards the limit but the quotes do not: six characters at limit 5 keep
    // four and the ellipsis.
    EXPECT_EQ(quoted_single_line("abcЖde", 5), "\"abcЖ…\"");
    // A text exactly as long as the limit stays whole.
    EXPECT_EQ(quoted_single_line("abcЖde", 6), "\"abcЖde\"");
}

}  // namespace
}  // namespace vkf
