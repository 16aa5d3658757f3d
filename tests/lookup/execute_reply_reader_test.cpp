// An execute reply read into one result per call: lists read as a friends.get reply's, falses
// matched to execute_errors, a call that cannot be read failing alone, the reply refused as a whole.
#include "lookup/execute_reply_reader.h"

#include "lookup/vk_api_error.h"
#include "tests/lookup/execute_reply_samples.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vkf::test {
namespace {

TEST(ExecuteReply, EachCallGetsItsListOrTheReasonItFailed) {
    // The result of a false that gets no usable entry: the entries have run out, there is no
    // execute_errors, or the entry lacks its code.
    const std::string no_reason(no_reason_given);
    const std::string users_get = R"({"method":"users.get","error_code":5,"error_msg":"Not this one"})";
    struct Case {
        const char* name;
        std::string reply;
        // One text per call: either the failure, or the list as count, colon, id, first name, bar
        // and last name, as in "7: 1 Анна|Ли".
        std::vector<std::string> results;
    };
    // Falses and errors are paired by order alone: the first false takes the first friends.get
    // entry, the second false the next. With entries for users.get, 30, users.get and 18, two
    // falses give 30 and 18. The response and execute_errors may come in either order, so the
    // pairing cannot depend on which is read first. A "response" nested inside another member is
    // not taken for the real one. In the last case the count 4294967301 is 2^32 + 5 and comes out
    // as 5, while the id keeps its full 64 bits.
    const std::vector<Case> cases{
        {"lists in call order", execute_reply(in_order({list_of_ann, empty_list})), {"7: 1 Анна|Ли", "0:"}},
        {"falses take the friends.get entries in order",
         execute_reply(in_order({"false", list_of_ann, "false"}), private_profile + "," + deleted),
         {"VK API error 30: This profile is private", "7: 1 Анна|Ли",
          "VK API error 18: User was deleted or banned"}},
        {"entries of other methods are passed over",
         execute_reply(in_order({"false", "false"}),
                       users_get + "," + private_profile + "," + users_get + "," + deleted),
         {"VK API error 30: This profile is private", "VK API error 18: User was deleted or banned"}},
        {"the errors may come first",
         R"({"execute_errors":[)" + private_profile + R"(],"response":[)" + in_order({"false", empty_list}) +
             "]}",
         {"VK API error 30: This profile is private", "0:"}},
        {"more falses than entries",
         execute_reply(in_order({"false", "false"}), private_profile),
         {"VK API error 30: This profile is private", no_reason}},
        {"no execute_errors at all", execute_reply(in_order({"false", empty_list})), {no_reason, "0:"}},
        {"an entry without its code",
         execute_reply(in_order({"false"}), R"({"method":"friends.get","error_msg":"x"})"),
         {no_reason}},
        {"an entry whose code is a string of digits",
         execute_reply(in_order({"false"}),
                       R"({"method":"friends.get","error_code":"30","error_msg":"Private"})"),
         {"VK API error 30: Private"}},
        {"other members anywhere are passed over, an element's in any order",
         R"({"x":[{"response":1}],"response":[{"friends":{"items":[{"a":{},"id":1,"last_name":"Ли","first_name":"Анна"}],"more":[1,2],"count":7},"z":{"id":5},"offset":0,"id":1},{"id":2,"y":[false],"friends":false,"offset":0}],"execute_errors":[{"request_params":[{"key":"v"}],"method":"friends.get","error_code":30,"error_msg":"P"}],"y":null})",
         {"7: 1 Анна|Ли", "VK API error 30: P"}},
        {"a list that cannot be read fails that call alone, as a friends.get reply would",
         execute_reply(in_order({R"({"count":2,"items":[{"id":2,"first_name":"A"}]})", list_of_ann,
                                 R"({"count":null,"items":[]})", R"({"items":[]})",
                                 R"({"count":1,"items":[5]})", "7", "true"})),
         {"The reply from VK has no \"response.items[0].last_name\".", "7: 1 Анна|Ли",
          "Cannot convert data from Null value", "The reply from VK has no \"response.count\".",
          "Element \"response.items[0]\" of the reply from VK is not an object.",
          "The reply from VK has no \"response.count\".", "The reply from VK has no \"response.count\"."}},
        {"fewer elements than calls",
         execute_reply(in_order({empty_list})),
         {"0:", "The reply from VK has no \"response[1]\"."}},
        {"elements past the calls are not read", execute_reply(in_order({empty_list}) + ",false,{}"), {"0:"}},
        {"an element without its list",
         execute_reply(in_order({empty_list}) + R"(,{"id":2,"offset":0})"),
         {"0:", "The reply from VK has no \"response[1].friends\"."}},
        {"ids of 64 bits and counts as read_integer reads them",
         execute_reply(in_order(
             {R"({"count":4294967301,"items":[{"id":9223372036854775807,"first_name":"","last_name":"B C"}]})"})),
         {"5: 9223372036854775807 |B C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number of expected results is also the number of calls. A case therefore tests a
        // short reply by listing more results than the reply has elements, and surplus elements by
        // listing fewer.
        EXPECT_EQ(read(c.reply, c.results.size()), c.results);
    }
}

// In these cases read_execute_reply throws and gives no results per call. A refusal by the service
// comes as VkApiError with its code; the other faults are expected with code 0.
TEST(ExecuteReply, AWholeReplyThatCannotServeFailsAsOne) {
    struct Case {
        const char* name;
        std::string reply;
        std::string message;
        int code;  // of the refusal, 0 for none
    };
    // The cut reply is 33 characters long, which is the position its message gives; one list had
    // begun, yet the reply fails as a whole because its JSON never ends. An empty reply is
    // reported as lacking its response, not as broken JSON, and a response that is an object gets
    // that same message.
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
            read_execute_reply(c.reply, first_calls(2));
            // Reached only when nothing was thrown; the loop then goes on to the next case.
            ADD_FAILURE() << "read";
        } catch (const VkApiError& refusal) {
            EXPECT_EQ(refusal.what(), c.message);
            EXPECT_EQ(refusal.code(), c.code);
        } catch (const std::exception& error) {
            // An error of another type belongs only to cases with code 0, so a refusal that lost
            // its type fails here even when its text matches.
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(c.code, 0);
        }
    }
}

// Of the 500 characters 199 stay and the ellipsis is the 200th, although it takes three bytes in
// UTF-8. The "VK API error 30: " put in front is not counted, so the full message is longer than
// 200.
TEST(ExecuteReply, TheServicesWordsAreCutTo200Characters) {
    const std::string long_text(500, 'x');
    const auto results = read_execute_reply(
        execute_reply(in_order({"false"}),
                      R"({"method":"friends.get","error_code":30,"error_msg":")" + long_text + "\"}"),
        first_calls(1));
    EXPECT_EQ(results.at(0).failure, "VK API error 30: " + std::string(199, 'x') + "…");
}

}  // namespace
}  // namespace vkf::test
