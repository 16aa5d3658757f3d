// What both command-line programs share: what a member id is, and text from outside on its way
// to a terminal.
#include "cli/member_id.h"
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A valid id gives std::nullopt; anything else gives the full message to show, with the text
// quoted at its start.
TEST(MemberId, OnlyDecimalDigitsWithAnOptionalMinusAreIds) {
    // Only the form is checked, not the range: twenty nines pass although they exceed a 64-bit
    // integer. The minus does not count towards the 20 digits, and leading zeros are accepted.
    const std::vector<std::string> good{
        "1", "100000001", "-1", "-100000632", "007", "0", std::string(20, '9'), "-" + std::string(20, '1')};
    for (const auto& id : good) {
        SCOPED_TRACE(id);
        EXPECT_EQ(vkf::member_id_problem(id), std::nullopt);
    }
    const std::string not_an_id =
        " is not a member id: an id is decimal digits, with \"-\" in front for a negative one";
    struct Case {
        std::string text;
        std::string problem;
    };
    // The quoted text is made fit for one line first, so a line break shows as a space and an
    // escape character as '?'. Twenty-one digits have the right form and therefore get a message
    // about length instead. Fifty letters are cut to 39 and an ellipsis, 40 characters in all.
    const std::vector<Case> bad{
        {"", R"("")" + not_an_id},
        {"-", R"("-")" + not_an_id},
        {"+1", R"("+1")" + not_an_id},
        {"1a", R"("1a")" + not_an_id},
        {"0x1f", R"("0x1f")" + not_an_id},
        {"--1", R"("--1")" + not_an_id},
        {" 1", R"(" 1")" + not_an_id},
        {"1 ", R"("1 ")" + not_an_id},
        {"durov", R"("durov")" + not_an_id},
        {"../1", R"("../1")" + not_an_id},
        {"1/2", R"("1/2")" + not_an_id},
        {"١٢", R"("١٢")" + not_an_id},  // Arabic-Indic digits are not ours
        {"1\n2", "\"1 2\"" + not_an_id},
        {"\033[2J", "\"?[2J\"" + not_an_id},
        {std::string(21, '1'),
         "\"" + std::string(21, '1') + "\" is not a member id: it has more than 20 digits"},
        {std::string(50, 'x'), "\"" + std::string(39, 'x') + "…\"" + not_an_id},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vkf::member_id_problem(c.text), c.problem);
    }
}

// Zeros are dropped only in front, so -70 keeps its last one, and a text of zeros alone keeps a
// single 0. The minus survives, as in -007 becoming -7, except before zero: -0 and 0 are the same
// id.
TEST(MemberId, LeadingZerosNameTheSameMember) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"1", "1"},
        {"01", "1"},
        {"0001", "1"},
        {"100", "100"},
        {"0", "0"},
        {"000", "0"},
        {"-0", "0"},
        {"-007", "-7"},
        {"-70", "-70"},
        {std::string(20, '0'), "0"},
        {"00" + std::string(18, '9'), std::string(18, '9')},
    };
    for (const auto& [typed, id] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(vkf::canonical_member_id(typed), id);
    }
}

// The result follows first appearances and is not sorted: the second 3 and the second 1 go,
// leaving 3, 1, 2, -3. The sign is part of the id, so 3 and -3 are different members.
TEST(MemberId, RepeatsAreDroppedKeepingTheFirstPlace) {
    EXPECT_EQ(vkf::without_repeats({"3", "1", "3", "2", "1", "-3"}),
              (std::vector<std::string>{"3", "1", "2", "-3"}));
    EXPECT_EQ(vkf::without_repeats({}), std::vector<std::string>{});
}

// The texts and results match those of the SingleLine test for base/safe_text.h, so one_line,
// message_line and quoted must behave like single_line, single_line_sentence and
// quoted_single_line. A change to these rules has to be made in both tests.
TEST(TerminalText, MessagesComeOutOnOneSafeLine) {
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
        EXPECT_EQ(vkf::one_line(c.text), c.line);
    }
    // The full stop is added after the text has become one line, and only if it is missing.
    EXPECT_EQ(vkf::message_line("VK API error 30: This profile is private"),
              "VK API error 30: This profile is private.");
    EXPECT_EQ(vkf::message_line("Read timed out."), "Read timed out.");
    EXPECT_EQ(vkf::message_line("Error connecting with SSL.\nwrong version number"),
              "Error connecting with SSL. wrong version number.");
    // The limit counts characters, and a cut never splits one: "Ж" is two bytes.
    EXPECT_EQ(vkf::quoted("abcЖde", 4), "\"abc…\"");
    // Six characters do not fit into 5, so four are kept and the ellipsis takes the fifth place.
    EXPECT_EQ(vkf::quoted("abcЖde", 5), "\"abcЖ…\"");
    // At limit 6 the text just fits and gets no ellipsis.
    EXPECT_EQ(vkf::quoted("abcЖde", 6), "\"abcЖde\"");
}

}  // namespace
