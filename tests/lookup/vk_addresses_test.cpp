#include "lookup/vk_addresses.h"

#include "base/text.h"
#include "friends/friend_builder.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkf {
namespace {

const std::string prefix = "https://api.vk.com/method/friends.get?user_id=";

std::string ascii_upper(std::string text) {
    for (char& c : text) {
        c = g_ascii_toupper(c);
    }
    return text;
}

std::vector<std::string> query_parameters(const std::string& url) {
    std::vector<std::string> names;
    std::string query = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        const std::string pair = query.substr(start, amp - start);
        names.push_back(pair.substr(0, pair.find('=')));
        if (amp == std::string::npos) {
            return names;
        }
        start = amp + 1;
    }
}

TEST(RequestAddress, IsBuiltExactly) {
    EXPECT_EQ(friends_get_url("1", "abc123"),
              "https://api.vk.com/method/friends.get?user_id=1&fields=name&access_token=abc123&v=5.130");
    EXPECT_EQ(ApiHost, "api.vk.com");
    EXPECT_EQ(WebHost, "vk.com");
}

TEST(RequestAddress, InputIsEncodedAsOneValue) {
    struct Case {
        const char* input;
        const char* encoded;
    };
    const Case cases[] = {
        {"1&v=1", "1%26v%3D1"},
        {"", ""},
        {"Иван", "%D0%98%D0%B2%D0%B0%D0%BD"},
        {" 42 ", "%2042%20"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"#?/+%=;", "%23%3F%2F%2B%25%3D%3B"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string url = friends_get_url(c.input, "t");
        EXPECT_EQ(url, prefix + c.encoded + "&fields=name&access_token=t&v=5.130");
        EXPECT_EQ(query_parameters(url),
                  (std::vector<std::string>{"user_id", "fields", "access_token", "v"}));
    }
}

TEST(RequestAddress, TokenGoesThroughTheSameEncoding) {
    const std::string hex_token(71, 'a');
    EXPECT_EQ(friends_get_url("1", hex_token),
              prefix + "1&fields=name&access_token=" + hex_token + "&v=5.130");
    EXPECT_EQ(friends_get_url("1", "vk1.a.B-c_d~e&v=1 +/"),
              prefix + "1&fields=name&access_token=vk1.a.B-c_d~e%26v%3D1%20%2B%2F&v=5.130");
}

TEST(RequestAddress, MaskedFormHidesOnlyTheToken) {
    const std::string token = "0123456789abcdef";
    const std::string real = friends_get_url("1&x", token);
    const std::string masked = masked_friends_get_url("1&x");
    EXPECT_EQ(masked.find(token), std::string::npos);
    std::string unmasked = masked;
    unmasked.replace(masked.find(token_mask), token_mask.size(), token);
    EXPECT_EQ(unmasked, real);
}

TEST(RequestAddress, ALaterPageHasItsOffsetBeforeTheToken) {
    EXPECT_EQ(friends_page_url("1&x", 5000, "t"),
              prefix + "1%26x&fields=name&offset=5000&access_token=t&v=5.130");
    EXPECT_EQ(masked_friends_page_url("1", 10000),
              prefix + "1&fields=name&offset=10000&access_token=<hidden>&v=5.130");
}

TEST(ExecuteAddress, TheCodeCallsFriendsGetForEachMemberInOrder) {
    const std::vector<FriendsCall> calls{{1, 0}, {-2, 0}, {9223372036854775807, 5000}};
    EXPECT_EQ(
        execute_code(calls),
        R"(return [API.friends.get({"user_id":1,"fields":"name"}),API.friends.get({"user_id":-2,)"
        R"("fields":"name"}),API.friends.get({"user_id":9223372036854775807,"fields":"name","offset":5000})];)");
    const std::vector<FriendsCall> one{{100000001, 0}};
    EXPECT_EQ(execute_code(one), R"(return [API.friends.get({"user_id":100000001,"fields":"name"})];)");

    // The code goes in percent-encoded as one value; three parameters in all.
    const std::string url = execute_url(one, "vk1.a&v=1");
    EXPECT_EQ(
        url,
        "https://api.vk.com/method/execute?code=return%20%5BAPI.friends.get%28%7B%22user_id%22%3A100000001"
        "%2C%22fields%22%3A%22name%22%7D%29%5D%3B&access_token=vk1.a%26v%3D1&v=5.130");
    EXPECT_EQ(query_parameters(url), (std::vector<std::string>{"code", "access_token", "v"}));
    std::string unmasked = masked_execute_url(one);
    unmasked.replace(unmasked.find(token_mask), token_mask.size(), percent_encode("vk1.a&v=1"));
    EXPECT_EQ(unmasked, url);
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

TEST(QuotedText, IsCutTo200CharactersBetweenCharacters) {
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
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortened(c.text), c.shown);
    }
}

// Text from the server reaches a message whole but harmless: controls and broken bytes as '?'.
TEST(QuotedText, ShowsControlsAndBrokenBytesAsQuestionMarks) {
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
        EXPECT_EQ(quotable(c.text), c.shown);
    }
}

TEST(ProfileLink, IsTheWebHostWithTheId) {
    EXPECT_EQ(profile_link("1"), "https://vk.com/id1");
    EXPECT_EQ(profile_link("-5"), "https://vk.com/id-5");
}

}  // namespace
}  // namespace vkf
