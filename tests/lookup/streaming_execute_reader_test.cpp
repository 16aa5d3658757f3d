// The two roads through an execute reply: a reply of the usual shape read in one pass, any other
// through the document, alike; lists handed over as they are read, failures once all is read.
#include "lookup/streaming_execute_reader.h"

#include "lookup/execute_reply_reader.h"
#include "tests/lookup/execute_reply_samples.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

namespace vkf::test {
namespace {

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

// A key that comes twice, at any level: once a list has been handed over, no later call is read
// from what may be another copy of the lists, so no call ever gets another member's list. Member
// n's own lists hold ids n and 1n; the other copies hold other members' ids.
TEST(ExecuteReply, AKeyTwiceNeverGivesACallAnotherMembersList) {
    const auto list = [](const std::string& id, const std::string& extra = "") {
        return R"({"count":1,"items":[{"id":)" + id + extra + R"(,"first_name":"A","last_name":"B"}]})";
    };
    const std::string l1 = list("1");
    const std::string l2 = list("2");
    const std::string l3 = list("3");
    const std::string other_copy = R"("response":[)" + list("3") + "," + list("1") + "," + list("2") + "]";
    const std::string not_read(not_read_past_a_list);
    const std::string no_reason(no_reason_given);
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> results;
    };
    const std::vector<Case> cases{
        {"response, after all lists were read",
         R"({"response":[)" + l1 + "," + l2 + "," + l3 + "]," + other_copy + "}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"response, after a list and a false",
         R"({"response":[)" + l1 + ",false," + l3 + "]," + other_copy + "}",
         {"1: 1 A|B", no_reason, "1: 3 A|B"}},
        {"response, the first copy given up on after a list",
         R"({"response":[)" + l1 + "," + list("2", R"(,"id":12)") + "," + l3 + "]," + other_copy + "}",
         {"1: 1 A|B", not_read, not_read}},
        {"response, the first copy given up on before any list",
         R"({"response":[)" + list("1", R"(,"id":11)") + "," + l2 + "]," + R"("response":[)" + list("11") +
             "," + list("12") + "," + list("13") + "]}",
         {"1: 11 A|B", "1: 12 A|B", "1: 13 A|B"}},
        {"execute_errors: the reasons read first stand",
         R"({"response":[false,)" + l2 + R"(,false],"execute_errors":[)" + private_profile +
             R"(],"execute_errors":[)" + deleted + "]}",
         {"VK API error 30: This profile is private", "1: 2 A|B", no_reason}},
        // Inside one `response`, the rest is read through the document from that same list (where
        // the last of a repeated key wins), each element in its own call.
        {"count, in the second list",
         R"({"response":[)" + l1 + R"(,{"count":1,"count":2,"items":[]},)" + l3 + "]}",
         {"1: 1 A|B", "2:", "1: 3 A|B"}},
        {"items, in the last list",
         R"({"response":[)" + l1 + "," + l2 +
             R"(,{"count":1,"items":[],"items":[{"id":3,"first_name":"A","last_name":"B"}]}]})",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"id, in the second list",
         R"({"response":[)" + l1 + "," + list("12", R"(,"id":2)") + "," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"a name, in the second list",
         R"({"response":[)" + l1 + "," + list("2", R"(,"first_name":"Z")") + "," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"response, the second copy after the first was given up on inside an element",
         R"({"response":[)" + l1 + "," + list("2", R"(,"first_name":"Z")") + "," + l3 + "]," + other_copy +
             "}",
         {"1: 1 A|B", not_read, not_read}},
        {"response, nested inside another member, is no second copy",
         R"({"x":{"response":[)" + l3 + R"(]},"response":[)" + l1 + "," + list("2", R"(,"id":2)") + "," + l3 +
             "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"a name, in the first list: all read through the document",
         R"({"response":[)" + list("1", R"(,"last_name":"Z")") + "," + l2 + "," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.reply, 3), c.results);
    }
}

}  // namespace
}  // namespace vkf::test
