#include "lookup/friend_search.h"

#include "lookup/vk_api_error.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkf {
namespace {

const std::string token = "5f0e7d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a3928170aabbcc";

// A search against a canned reply, starting from the state a previous search left.
class FriendSearch : public testing::Test {
  protected:
    void SetUp() override {
        users = {TUser{"99", "https://vk.com/id99", "Old Friend"}};
        counts = {1};
    }

    // Runs one search whose GET returns `reply`; returns the error's message, or "" on success.
    std::string search(const std::string& reply, const std::string& input = "1") {
        const HttpGet get = [&](const std::string& url, std::string_view secret) {
            urls.push_back(url);
            // The client is told what to hide: the token, and nothing else.
            EXPECT_EQ(secret, token);
            return reply;
        };
        return run(input, get);
    }

    std::string run(const std::string& input, const HttpGet& get) {
        try {
            search_friends(input, token, get, users, [&](std::int32_t c) { counts.push_back(c); });
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).find(token), std::string::npos)
                << "token leaked into the message";
            return e.what();
        }
        return {};
    }

    [[nodiscard]] std::int32_t count() const { return counts.back(); }

    TUsers users;
    std::vector<std::int32_t> counts;  // handed over by the search, the last one showing
    std::vector<std::string> urls;
};

TEST_F(FriendSearch, CountAndItemsAreHandedOverAndBecomeRecordsInOrder) {
    ASSERT_EQ(search(R"({"response":{"count":3,"items":[
        {"id":5,"first_name":"Иван","last_name":"Петров","can_access_closed":true,"is_closed":false},
        {"id":1,"first_name":"Мария","last_name":"Сидорова","track_code":"abc"},
        {"id":77,"first_name":"Ёжик","last_name":"Туманов"}]}})"),
              "");
    EXPECT_EQ(count(), 3);
    ASSERT_EQ(users.size(), 3U);
    const TUsers expected = {{"5", "https://vk.com/id5", "Иван Петров"},
                             {"1", "https://vk.com/id1", "Мария Сидорова"},
                             {"77", "https://vk.com/id77", "Ёжик Туманов"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(users[i].Id, expected[i].Id);
        EXPECT_EQ(users[i].ProfileLink, expected[i].ProfileLink);
        EXPECT_EQ(users[i].FullName, expected[i].FullName);
    }
}

TEST_F(FriendSearch, CaptionShowsTheReportedCountNotTheItemCount) {
    std::string items;
    for (int i = 1; i <= 5; ++i) {
        items += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                 R"(,"first_name":"A","last_name":"B"})";
    }
    ASSERT_EQ(search(R"({"response":{"count":7,"items":[)" + items + "]}}"), "");
    EXPECT_EQ(count(), 7);
    EXPECT_EQ(users.size(), 5U);
}

TEST_F(FriendSearch, ItemsThatAreNotAnArrayGiveNoRecords) {
    for (const char* items : {"[]", "{}", R"({"id":1})", "5", R"("x")", "true", "null"}) {
        SCOPED_TRACE(items);
        users = {TUser{"99", "l", "n"}};
        ASSERT_EQ(search(std::string(R"({"response":{"count":12,"items":)") + items + "}}"), "");
        EXPECT_EQ(count(), 12);
        EXPECT_TRUE(users.empty());
    }
}

TEST_F(FriendSearch, IdsAreReadAsNumbersAndKeptWhole) {
    struct Case {
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {"1", "1"}, {R"("123")", "123"}, {"4294967297", "4294967297"}, {"-3", "-3"}, {"7.0", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(search(std::string(R"({"response":{"count":1,"items":[{"id":)") + c.id +
                         R"(,"first_name":"A","last_name":"B"}]}})"),
                  "");
        ASSERT_EQ(users.size(), 1U);
        EXPECT_EQ(users[0].Id, c.text);
        EXPECT_EQ(users[0].ProfileLink, std::string("https://vk.com/id") + c.text);
    }
}

// A name may carry anything JSON can; each control character in it (C0, DEL, C1) becomes one
// blank, so a friend stays one line of the saved list and sends a terminal no command. Nothing
// else in a name changes.
TEST_F(FriendSearch, ControlCharactersInNamesBecomeBlanks) {
    struct Case {
        const char* name;
        std::string first;  // as JSON
        std::string last;
        std::string full_name;
    };
    const Case cases[] = {
        {"line feeds that forge a record", R"("Line\nBreak 2 Fake https://vk.com/id2\nX")", R"("b\r")",
         "Line Break 2 Fake https://vk.com/id2 X b "},
        {"NUL and TAB", R"("a\u0000b\tc")", R"("d")", "a b c d"},
        {"NEL (U+0085) and CSI (U+009B)", R"("\u0085x\u009b31m")", R"("y")", " x 31m y"},
        {"ESC, DEL and the last C0 and C1", R"("\u001b[2J\u007f\u001f\u009f")", R"("z")", " [2J    z"},
        {"only controls", R"("\n\n")", R"("\r")", "    "},
        {"a no-break space, a line separator and letters stay", R"("\u00a0Ёж\u2028ик")", R"("é\u00bf")",
         "\u00a0Ёж\u2028ик é\u00bf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(search(R"({"response":{"count":1,"items":[{"id":1,"first_name":)" + c.first +
                         R"(,"last_name":)" + c.last + "}]}}"),
                  "");
        ASSERT_EQ(users.size(), 1U);
        EXPECT_EQ(users[0].FullName, c.full_name);
    }
}

TEST_F(FriendSearch, FailedRequestLeavesThePreviousSearchInPlace) {
    const std::string message = run("1", [](const std::string&, std::string_view) -> std::string {
        throw std::runtime_error("Socket Error # 111");
    });
    EXPECT_EQ(message, "Socket Error # 111");
    ASSERT_EQ(users.size(), 1U);
    EXPECT_EQ(users[0].FullName, "Old Friend");
    EXPECT_EQ(counts, std::vector<std::int32_t>{1});
}

TEST_F(FriendSearch, ReplyThatIsNotJsonEmptiesTheListAndHandsOverNoCount) {
    EXPECT_EQ(search("<html>Bad Gateway</html>"), "Invalid character at line 0, pos 0: '<'");
    EXPECT_TRUE(users.empty());
    EXPECT_EQ(counts.size(), 1U);
}

TEST_F(FriendSearch, AbsentMembersStopTheSearchWithTheirPath) {
    struct Case {
        const char* reply;
        const char* message;
        bool count_taken;
    };
    const Case cases[] = {
        {"", R"(The reply from VK has no "response.count".)", false},
        {R"({"response":{"items":[]}})", R"(The reply from VK has no "response.count".)", false},
        {R"({"error":{"error_code":5}})", R"(The reply from VK has no "response.count".)", false},
        {R"({"response":{"count":2}})", R"(The reply from VK has no "response.items".)", true},
        {R"({"response":{"count":"many","items":[]}})", R"("many" is an invalid integer)", false},
        {R"({"response":{"count":null,"items":[]}})", "Cannot convert data from Null value", false},
        {R"({"response":{"count":1,"items":[1]}})",
         R"(Element "response.items[0]" of the reply from VK is not an object.)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        counts = {99};
        EXPECT_EQ(search(c.reply), c.message);
        EXPECT_EQ(counts.size(), c.count_taken ? 2U : 1U);
    }
}

TEST_F(FriendSearch, ServiceRefusalIsShownInItsOwnWords) {
    EXPECT_EQ(
        search(R"({"error":{"error_code":5,"error_msg":"User authorization failed: invalid access_token (4).",
                                  "request_params":[{"key":"v","value":"5.130"}]}})"),
        "VK API error 5: User authorization failed: invalid access_token (4).");
    EXPECT_TRUE(users.empty());
    EXPECT_EQ(counts.size(), 1U);
    // Should the service ever echo the token, the message masks it.
    EXPECT_EQ(search(R"({"error":{"error_code":100,"error_msg":"bad token )" + token + R"("}})"),
              "VK API error 100: bad token <hidden>");
}

// A caller that waits and asks again on "too many requests" needs the code, also once the message
// has been rebuilt to mask the token.
TEST_F(FriendSearch, ServiceRefusalKeepsItsCode) {
    for (const std::string& text : {std::string("Too many requests per second"), "echo " + token}) {
        SCOPED_TRACE(text);
        try {
            search_friends(
                "1", token,
                [&](const std::string&, std::string_view) {
                    return R"({"error":{"error_code":6,"error_msg":")" + text + R"("}})";
                },
                users, [](std::int32_t) {});
            ADD_FAILURE() << "no refusal";
        } catch (const VkApiError& error) {
            EXPECT_EQ(error.code(), 6);
            EXPECT_EQ(std::string(error.what()).find(token), std::string::npos);
        }
    }
}

// A reply that echoes the token anywhere a message quotes the reply: the message masks it.
TEST_F(FriendSearch, TokenEchoedByTheReplyIsMaskedInEveryMessage) {
    const struct {
        std::string reply;
        std::string message;
    } cases[] = {
        {R"({"response":{"count":")" + token + R"("}})", "\"<hidden>\" is an invalid integer"},
        {R"({"error":{"error_code":")" + token + R"(","error_msg":"x"}})",
         "\"<hidden>\" is an invalid integer"},
        {R"({"response":{"count":1,"items":[{"id":")" + token + R"("}]}})",
         "\"<hidden>\" is an invalid integer"},
        // The parser quotes a bad token cut short: the piece of the access token goes too.
        {R"({"response":{"count":1,"items":[{"id":1,"first_name":"a","last_name":)" + token + "}]}}",
         "Error at line 0, Pos 70:Unexpected token (<hidden>...) encountered."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string message = search(c.reply);
        EXPECT_EQ(message, c.message);
        for (std::size_t at = 0; at + 8 <= token.size(); ++at) {
            EXPECT_EQ(message.find(token.substr(at, 8)), std::string::npos)
                << "a piece of the token: " << message;
        }
    }
}

// Text taken from the reply into a message is cut to 200 characters, however long it is, and the
// token is still hidden in what is left.
TEST_F(FriendSearch, MessagesQuoteNoMoreThan200CharactersOfTheReply) {
    const std::string huge(std::size_t{2} * 1024 * 1024, 'x');
    const struct {
        const char* name;
        std::string reply;
        std::string message;
    } cases[] = {
        {"refusal text of 2 MB", R"({"error":{"error_code":6,"error_msg":")" + huge + R"("}})",
         "VK API error 6: " + std::string(199, 'x') + "…"},
        {"refusal text of exactly 200 characters",
         R"({"error":{"error_code":6,"error_msg":")" + std::string(200, 'x') + R"("}})",
         "VK API error 6: " + std::string(200, 'x')},
        {"refusal text that is a number", R"({"error":{"error_code":6,"error_msg":12345}})",
         "VK API error 6: 12345"},
        {"count of 2 MB", R"({"response":{"count":")" + huge + R"("}})",
         "\"" + std::string(199, 'x') + "…\" is an invalid integer"},
        {"token inside the part quoted",
         R"({"error":{"error_code":6,"error_msg":"echo )" + token + huge + R"("}})",
         "VK API error 6: echo <hidden>" + std::string(199 - 5 - token.size(), 'x') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search(c.reply), c.message);
    }
}

TEST_F(FriendSearch, FailureInsideAnElementKeepsTheRecordsSoFar) {
    struct Case {
        const char* third = nullptr;
        const char* message = nullptr;
        TUser last;
    };
    const Case cases[] = {
        {R"({"first_name":"C","last_name":"D"})", R"(The reply from VK has no "response.items[2].id".)",
         TUser{}},
        {R"({"id":3,"last_name":"D"})", R"(The reply from VK has no "response.items[2].first_name".)",
         TUser{"3", "https://vk.com/id3", ""}},
        {R"({"id":3,"first_name":"C","last_name":null})", "Cannot convert data from Null value",
         TUser{"3", "https://vk.com/id3", ""}},
        {R"({"id":[3],"first_name":"C","last_name":"D"})", "Cannot convert data from array value", TUser{}},
        {R"("not an object")", R"(Element "response.items[2]" of the reply from VK is not an object.)",
         TUser{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.third);
        const std::string reply = std::string(R"({"response":{"count":4,"items":[)") +
                                  R"({"id":1,"first_name":"A","last_name":"B"},)" +
                                  R"({"id":2,"first_name":"Я","last_name":"Ю"},)" + c.third +
                                  R"(,{"id":4,"first_name":"E","last_name":"F"}]}})";
        EXPECT_EQ(search(reply), c.message);
        EXPECT_EQ(count(), 4);
        ASSERT_EQ(users.size(), 3U);
        EXPECT_EQ(users[1].FullName, "Я Ю");
        EXPECT_EQ(users[2].Id, c.last.Id);
        EXPECT_EQ(users[2].ProfileLink, c.last.ProfileLink);
        EXPECT_EQ(users[2].FullName, c.last.FullName);
    }
}

TEST_F(FriendSearch, GetReceivesTheExactAddress) {
    ASSERT_EQ(search(R"({"response":{"count":0,"items":[]}})", "1&v=1"), "");
    ASSERT_EQ(urls.size(), 1U);
    EXPECT_EQ(urls[0], "https://api.vk.com/method/friends.get?user_id=1%26v%3D1&fields=name&access_token=" +
                           token + "&v=5.130");
}

// Collects the program's debug lines.
void collect(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message, gpointer lines) {
    static_cast<std::vector<std::string>*>(lines)->emplace_back(message);
}

TEST_F(FriendSearch, LogsOneLineWithTheMaskedAddress) {
    std::vector<std::string> lines;
    const guint handler = g_log_set_handler("vkfriends", G_LOG_LEVEL_MASK, collect, &lines);
    search(R"({"response":{"count":0,"items":[]}})", "42");
    search("not json", "43");
    g_log_remove_handler("vkfriends", handler);
    ASSERT_EQ(lines.size(), 2U);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(token), std::string::npos);
        EXPECT_NE(line.find("access_token=<hidden>"), std::string::npos) << line;
    }
    EXPECT_NE(lines[0].find("user_id=42&"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vkf
