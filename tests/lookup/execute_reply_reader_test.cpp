// An execute reply read into one result per call: lists read as a friends.get reply's, falses
// matched to execute_errors, a call that cannot be read failing alone, the reply refused as a whole.
#include "lookup/execute_reply_reader.h"

#include "friends/friend_builder.h"
#include "lookup/batch_search.h"
#include "lookup/vk_api_error.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkf {
namespace {

const std::string ann = R"({"id":1,"first_name":"Анна","last_name":"Ли"})";
const std::string list_of_ann = R"({"count":7,"items":[)" + ann + "]}";
const std::string empty_list = R"({"count":0,"items":[]})";
const std::string private_profile =
    R"({"method":"friends.get","error_code":30,"error_msg":"This profile is private"})";
const std::string deleted =
    R"({"method":"friends.get","error_code":18,"error_msg":"User was deleted or banned"})";

// One call's result in short: "7: 1 Анна|Ли" for a page (its count, then each friend's id and
// names apart), or the failure's message.
std::string summary(const CallResult& result) {
    if (result.failure) {
        return *result.failure;
    }
    std::string text = std::to_string(result.page.count) + ":";
    for (const TUser& user : result.page.friends) {
        EXPECT_EQ(user.ProfileLink, profile_link(user.Id));
        text +=
            " " + user.Id + " " + std::string(first_name_of(user)) + "|" + std::string(last_name_of(user));
    }
    return text;
}

std::vector<std::string> read(const std::string& reply, std::size_t calls) {
    std::vector<std::string> summaries;
    for (const CallResult& result : read_execute_reply(reply, calls)) {
        summaries.push_back(summary(result));
    }
    return summaries;
}

std::string execute_reply(const std::string& elements, const std::string& errors = "") {
    return R"({"response":[)" + elements + "]" +
           (errors.empty() ? "" : R"(,"execute_errors":[)" + errors + "]") + "}";
}

TEST(ExecuteReply, EachCallGetsItsListOrTheReasonItFailed) {
    const std::string no_reason(no_reason_given);
    const std::string users_get = R"({"method":"users.get","error_code":5,"error_msg":"Not this one"})";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> results;
    };
    const std::vector<Case> cases{
        {"lists in call order", execute_reply(list_of_ann + "," + empty_list), {"7: 1 Анна|Ли", "0:"}},
        {"falses take the friends.get entries in order",
         execute_reply("false," + list_of_ann + ",false", private_profile + "," + deleted),
         {"VK API error 30: This profile is private", "7: 1 Анна|Ли",
          "VK API error 18: User was deleted or banned"}},
        {"entries of other methods are passed over",
         execute_reply("false,false", users_get + "," + private_profile + "," + users_get + "," + deleted),
         {"VK API error 30: This profile is private", "VK API error 18: User was deleted or banned"}},
        {"the errors may come first",
         R"({"execute_errors":[)" + private_profile + R"(],"response":[false,)" + empty_list + "]}",
         {"VK API error 30: This profile is private", "0:"}},
        {"more falses than entries",
         execute_reply("false,false", private_profile),
         {"VK API error 30: This profile is private", no_reason}},
        {"no execute_errors at all", execute_reply("false," + empty_list), {no_reason, "0:"}},
        {"an entry without its code",
         execute_reply("false", R"({"method":"friends.get","error_msg":"x"})"),
         {no_reason}},
        {"an entry whose code is a string of digits",
         execute_reply("false", R"({"method":"friends.get","error_code":"30","error_msg":"Private"})"),
         {"VK API error 30: Private"}},
        {"other members anywhere are passed over",
         R"({"x":[{"response":1}],"response":[{"items":[{"a":{},"id":1,"last_name":"Ли","first_name":"Анна"}],"more":[1,2],"count":7},false],"execute_errors":[{"request_params":[{"key":"v"}],"method":"friends.get","error_code":30,"error_msg":"P"}],"y":null})",
         {"7: 1 Анна|Ли", "VK API error 30: P"}},
        {"a list that cannot be read fails that call alone, as a friends.get reply would",
         execute_reply(R"({"count":2,"items":[{"id":2,"first_name":"A"}]},)" + list_of_ann +
                       R"(,{"count":null,"items":[]},{"items":[]},{"count":1,"items":[5]},7,true)"),
         {"The reply from VK has no \"response.items[0].last_name\".", "7: 1 Анна|Ли",
          "Cannot convert data from Null value", "The reply from VK has no \"response.count\".",
          "Element \"response.items[0]\" of the reply from VK is not an object.",
          "The reply from VK has no \"response.count\".", "The reply from VK has no \"response.count\"."}},
        {"fewer elements than calls",
         execute_reply(empty_list),
         {"0:", "The reply from VK has no \"response[1]\"."}},
        {"elements past the calls are not read", execute_reply(empty_list + ",false,{}"), {"0:"}},
        {"ids of 64 bits and counts as read_integer reads them",
         execute_reply(
             R"({"count":4294967301,"items":[{"id":9223372036854775807,"first_name":"","last_name":"B C"}]})"),
         {"5: 9223372036854775807 |B C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.reply, c.results.size()), c.results);
    }
}

// A reply of the usual shape is read in one pass; the same reply with one id sent as a string of
// digits goes through the document. Both must give the same results.
TEST(ExecuteReply, BothRoadsReadTheSameReplyAlike) {
    const std::string usual = execute_reply(
        R"({"count":3,"items":[{"id":11,"first_name":"Иван","last_name":"Петров"},{"id":12,"first_name":"A B","last_name":"C"}]},false,)" +
            empty_list,
        private_profile);
    std::string document = usual;
    document.replace(document.find(R"("id":11)"), 7, R"("id":"11")");
    const std::vector<std::string> expected{"3: 11 Иван|Петров 12 A B|C",
                                            "VK API error 30: This profile is private", "0:"};
    EXPECT_EQ(read(usual, 3), expected);
    EXPECT_EQ(read(document, 3), expected);
}

TEST(ExecuteReply, AWholeReplyThatCannotServeFailsAsOne) {
    struct Case {
        const char* name;
        std::string reply;
        std::string message;
        int code;  // of the refusal, 0 for none
    };
    const std::vector<Case> cases{
        {"the service's refusal",
         R"({"error":{"error_code":13,"error_msg":"Runtime error occurred during code invocation: Response size is too big","request_params":[]}})",
         "VK API error 13: Runtime error occurred during code invocation: Response size is too big", 13},
        {"not JSON", "<html>", "Invalid character at line 0, pos 0: '<'", 0},
        {"cut short", R"({"response":[{"count":1,"items":[)",
         "Error at line 0, Pos 33:Unexpected EOF encountered.", 0},
        {"no response", R"({"execute_errors":[]})", "The reply from VK has no \"response\".", 0},
        {"a response that is not a list", R"({"response":{"count":1,"items":[]}})",
         "The reply from VK has no \"response\".", 0},
        {"empty", "", "The reply from VK has no \"response\".", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read_execute_reply(c.reply, 2);
            ADD_FAILURE() << "read";
        } catch (const VkApiError& refusal) {
            EXPECT_EQ(refusal.what(), c.message);
            EXPECT_EQ(refusal.code(), c.code);
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(c.code, 0);
        }
    }
}

TEST(ExecuteReply, TheServicesWordsAreCutTo200Characters) {
    const std::string long_text(500, 'x');
    const auto results =
        read_execute_reply(execute_reply("false", R"({"method":"friends.get","error_code":30,"error_msg":")" +
                                                      long_text + "\"}"),
                           1);
    EXPECT_EQ(results.at(0).failure, "VK API error 30: " + std::string(199, 'x') + "…");
}

// Lists are handed over as they are read, so that a batch's lists need never all be held at once;
// a false waits for the reasons, which come after the lists.
TEST(ExecuteReply, ListsAreGivenAsTheyAreReadAndFailuresAtTheEnd) {
    const std::string broken = R"({"response":[)" + list_of_ann + "," + list_of_ann + R"(,{"count":)";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::size_t> order;
        std::string thrown;  // after the calls in `order` were given
    };
    const std::vector<Case> cases{
        {"the usual shape",
         execute_reply(list_of_ann + ",false," + empty_list, private_profile),
         {0, 2, 1},
         ""},
        {"through the document",
         execute_reply(list_of_ann + R"(,false,{"count":"x","items":[]})", private_profile),
         {0, 2, 1},
         ""},
        {"a reply that breaks after a list",
         broken,
         {0, 1},
         "Error at line 0, Pos " + std::to_string(broken.size()) + ":Unexpected EOF encountered."},
        {"a refusal gives nothing",
         R"({"error":{"error_code":6,"error_msg":"Too many requests per second"}})",
         {},
         "VK API error 6: Too many requests per second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> order;
        std::string thrown;
        try {
            read_execute_reply(c.reply, 3, [&](std::size_t call, CallResult& result) {
                order.push_back(call);
                // The records are the taker's: moved away here, as the exporter does.
                TUsers taken;
                taken.swap(result.page.friends);
            });
        } catch (const std::exception& error) {
            thrown = error.what();
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(thrown, c.thrown);
    }
}

// --- the requests ----------------------------------------------------------------------------

const std::string token = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3";

std::vector<CallResult> ask_batch(std::span<const FriendsCall> calls, const HttpGet& get) {
    std::vector<CallResult> results(calls.size());
    ask_friends_batch(calls, token, get,
                      [&](std::size_t call, CallResult& result) { results[call] = std::move(result); });
    return results;
}

TEST(BatchSearch, AskForExactlyTheAddressAndHideTheTokenInWhatTheyRead) {
    const std::vector<FriendsCall> calls{{1, 0}, {2, 5000}};
    std::vector<std::string> urls;
    std::string reply;
    const HttpGet get = [&](const std::string& url, std::string_view secret) {
        EXPECT_EQ(secret, token);
        urls.push_back(url);
        return reply;
    };
    reply =
        execute_reply(list_of_ann + ",false",
                      R"({"method":"friends.get","error_code":5,"error_msg":"Bad token )" + token + "\"}");
    const auto results = ask_batch(calls, get);
    EXPECT_EQ(summary(results.at(0)), "7: 1 Анна|Ли");
    EXPECT_EQ(results.at(1).failure, "VK API error 5: Bad token <hidden>");

    reply = R"({"error":{"error_code":6,"error_msg":"Slow down )" + token + "\"}}";
    try {
        ask_batch(calls, get);
        ADD_FAILURE() << "no refusal";
    } catch (const VkApiError& refusal) {
        EXPECT_EQ(refusal.code(), 6);
        EXPECT_EQ(refusal.what(), std::string("VK API error 6: Slow down <hidden>"));
    }

    reply = R"({"response":{"count":9,"items":[)" + ann + "]}}";
    const FriendsPage first = ask_friends_page("1", 0, token, get);
    const FriendsPage later = ask_friends_page("1", 5000, token, get);
    EXPECT_EQ(first.count, 9);
    EXPECT_EQ(later.friends.size(), 1U);
    reply = R"({"response":{"count":")" + token + "\"}}";
    EXPECT_THROW(
        {
            try {
                ask_friends_page("1", 0, token, get);
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), std::string("\"<hidden>\" is an invalid integer"));
                throw;
            }
        },
        std::runtime_error);

    EXPECT_EQ(urls, (std::vector<std::string>{execute_url(calls, token), execute_url(calls, token),
                                              friends_get_url("1", token), friends_page_url("1", 5000, token),
                                              friends_get_url("1", token)}));
}

}  // namespace
}  // namespace vkf
