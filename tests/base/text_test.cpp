// The access token hidden wherever a text would show it, whatever shape it comes back in.
#include "base/text.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <string>

namespace vkf {
namespace {

std::string ascii_upper(std::string text) {
    for (char& c : text) {
        c = g_ascii_toupper(c);
    }
    return text;
}

TEST(token_mask, HidesTheTokenAndEveryLongPieceOfIt) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const struct {
        std::string text;
        std::string masked;
    } cases[] = {
        {"token " + token + " here", "token <hidden> here"},
        {token + token, "<hidden><hidden>"},
        {"cut short: " + token.substr(0, 12) + "...", "cut short: <hidden>..."},
        {"from the middle " + token.substr(5, 8) + "!", "from the middle <hidden>!"},
        {"seven are not enough: " + token.substr(3, 7), "seven are not enough: " + token.substr(3, 7)},
        {"member id 987654321", "member id 987654321"},
        {"no alternative certificate subject name matches target host name 'api.vk.com'",
         "no alternative certificate subject name matches target host name 'api.vk.com'"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mask_token(c.text, token), c.masked);
    }
    EXPECT_EQ(mask_token("nothing to hide", ""), "nothing to hide");
}

// A server may echo the token in another shape: in capitals, in pieces joined by "-", spaced out,
// dotted. The run and the separators inside it go; what stands around it stays.
TEST(token_mask, HidesTheTokenInAnyCaseAndShape) {
    const std::string token = "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7";
    const auto joined = [&](std::size_t piece, const std::string& separator) {
        std::string text;
        for (std::size_t at = 0; at < token.size(); at += piece) {
            text += (at > 0 ? separator : "") + token.substr(at, piece);
        }
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        std::string masked;
    } cases[] = {
        {"in capitals", "echo " + ascii_upper(token) + " end", "echo <hidden> end"},
        {"in mixed case", "[" + ascii_upper(token.substr(0, 20)) + token.substr(20) + "]", "[<hidden>]"},
        {"in pieces of 7 joined by -", "t=" + joined(7, "-") + ";", "t=<hidden>;"},
        {"spaced out", "(" + joined(1, " ") + ")", "(<hidden>)"},
        {"in dotted pieces of 4", joined(4, "."), "<hidden>"},
        {"in pieces with other separators", joined(10, "\r\n\t_/"), "<hidden>"},
        {"a capital piece of 8 amid words", "id " + ascii_upper(token.substr(30, 8)) + " ok",
         "id <hidden> ok"},
        {"a spaced piece of 8", "x " + token.substr(9, 4) + " " + token.substr(13, 4) + " y", "x <hidden> y"},
        {"7 of its characters, spaced, are not enough", "0 a 1 b 2 c 3 z", "0 a 1 b 2 c 3 z"},
        {"other letters between break a run", token.substr(0, 6) + "zz" + token.substr(6, 6),
         token.substr(0, 6) + "zz" + token.substr(6, 6)},
        {"a letter of another script breaks a run", "0a1bЖ2c3dЖ", "0a1bЖ2c3dЖ"},
        {"other characters do not, and stay whole around it", "«0a1b…2c3d» №", "«<hidden>» №"},
        {"a run cut by a letter of another word", "key=" + token.substr(0, 10) + "xyz", "key=<hidden>xyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_token(c.text, token), c.masked);
    }
}

// A token that is not hex (the service's newer ones carry dots, "-" and "_"): its letters and
// digits are what is matched, its own separators count as any other.
TEST(token_mask, TokensWithSeparatorsOfTheirOwn) {
    const std::string token = "vk1.a.Qx7-Lm_09Pz";
    EXPECT_EQ(mask_token("got " + token, token), "got <hidden>");
    EXPECT_EQ(mask_token("got VK1A QX7LM09PZ!", token), "got <hidden>!");
    EXPECT_EQ(mask_token("got QX7LM-09p z.", token), "got <hidden>.");
    EXPECT_EQ(mask_token("short: ab-cd", "ab_cd"), "short: <hidden>");
    EXPECT_EQ(mask_token("nothing: ----", "----"), "nothing: ----");
}

}  // namespace
}  // namespace vkf
