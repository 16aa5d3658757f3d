/*
 * Checks the request addresses for friends.get and execute, mostly by comparing whole strings, so
 * the order of parameters and their encoding are both fixed. Where input could smuggle in a
 * parameter, query_parameters splits the built address again and the list of names shows whether
 * one was added. The masked forms are tied to the real ones by putting the token back where the
 * mask stands and comparing the two.
 */
#include "lookup/vk_addresses.h"

#include "base/text.h"
#include "friends/friend_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkf {
namespace {

const std::string prefix = "https://api.vk.com/method/friends.get?user_id=";

// Names come back undecoded, in order and with repeats kept, so a stray "&v=1" in a value would
// show as a second "v".
std::vector<std::string> query_parameters(const std::string& url) {
    std::vector<std::string> names;
    std::string query = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        // For the last pair amp is npos, and amp - start is still a huge count, which substr cuts
        // off at the end of the query.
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
    // Encoding works byte by byte: "И" is the two UTF-8 bytes D0 98 and becomes %D0%98, and a lone
    // FF, which is not UTF-8, becomes %FF. Letters, digits and "-._~" stay as they are.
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
    // Parentheses give 71 letters; braces would make the two-character string "Ga".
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
    // This token has no character that encoding changes, so it can go in raw. If the mask were
    // missing, find would give npos and replace would throw, failing the test.
    unmasked.replace(masked.find(token_mask), token_mask.size(), token);
    EXPECT_EQ(unmasked, real);
}

TEST(RequestAddress, ALaterPageHasItsOffsetBeforeTheToken) {
    EXPECT_EQ(friends_page_url("1&x", 5000, "t"),
              prefix + "1%26x&fields=name&offset=5000&access_token=t&v=5.130");
    EXPECT_EQ(masked_friends_page_url("1", 10000),
              prefix + "1&fields=name&offset=10000&access_token=<hidden>&v=5.130");
}

TEST(ExecuteAddress, TheCodeCallsFriendsGetForEachMemberInOrderUnderItsName) {
    // Covers a negative id and the largest 64-bit one. An offset of 0 is written beside the id but
    // left out of the call's arguments; 5000 appears in both.
    const std::vector<FriendsCall> calls{{1, 0}, {-2, 0}, {9223372036854775807, 5000}};
    EXPECT_EQ(execute_code(calls),
              R"(return [{"id":1,"offset":0,"friends":API.friends.get({"user_id":1,"fields":"name"})},)"
              R"({"id":-2,"offset":0,"friends":API.friends.get({"user_id":-2,"fields":"name"})},)"
              R"({"id":9223372036854775807,"offset":5000,"friends":API.friends.get({"user_id":)"
              R"(9223372036854775807,"fields":"name","offset":5000})}];)");
    const std::vector<FriendsCall> one{{100000001, 0}};
    EXPECT_EQ(execute_code(one),
              R"(return [{"id":100000001,"offset":0,"friends":API.friends.get({"user_id":100000001,)"
              R"("fields":"name"})}];)");

    // The code goes in percent-encoded as one value; three parameters in all.
    const std::string url = execute_url(one, "vk1.a&v=1");
    EXPECT_EQ(
        url,
        "https://api.vk.com/method/execute?code=return%20%5B%7B%22id%22%3A100000001%2C%22offset%22%3A0%2C"
        "%22friends%22%3AAPI.friends.get%28%7B%22user_id%22%3A100000001%2C%22fields%22%3A%22name%22%7D%29"
        "%7D%5D%3B&access_token=vk1.a%26v%3D1&v=5.130");
    EXPECT_EQ(query_parameters(url), (std::vector<std::string>{"code", "access_token", "v"}));
    std::string unmasked = masked_execute_url(one);
    // The token holds "&" and "=", so it must be encoded before it takes the mask's place.
    unmasked.replace(unmasked.find(token_mask), token_mask.size(), percent_encode("vk1.a&v=1"));
    EXPECT_EQ(unmasked, url);
}

}  // namespace
}  // namespace vkf
