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
        in_order(
            {R"({"count":3,"items":[{"id":11,"first_name":"Иван","last_name":"Петров"},{"id":12,"first_name":"A B","last_name":"C"}]})",
             "false", empty_list}),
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
    const std::string broken = R"({"response":[)" + element(1, list_of_ann) + "," + element(2, list_of_ann) +
                               R"(,{"id":3,"offset":0,"friends":{"count":)";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::size_t> order;
        std::string thrown;  // after the calls in `order` were given
    };
    const std::vector<Case> cases{
        {"the usual shape",
         execute_reply(in_order({list_of_ann, "false", empty_list}), private_profile),
         {0, 2, 1},
         ""},
        {"through the document",
         execute_reply(in_order({list_of_ann, "false", R"({"count":"x","items":[]})"}), private_profile),
         {0, 2, 1},
         ""},
        {"a list under another name fails at its place, before the falses",
         execute_reply(in_order({list_of_ann, "false"}) + "," + element(4, list_of_ann), private_profile),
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
            read_execute_reply(c.reply, first_calls(3), [&](std::size_t call, CallResult& result) {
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
// n's own lists hold ids n and 1n; the other copies hold other members' ids, and a copy whose
// elements stand under other members' names fails the calls it would answer.
TEST(ExecuteReply, AKeyTwiceNeverGivesACallAnotherMembersList) {
    const auto list = [](const std::string& id, const std::string& extra = "") {
        return R"({"count":1,"items":[{"id":)" + id + extra + R"(,"first_name":"A","last_name":"B"}]})";
    };
    const std::string l1 = element(1, list("1"));
    const std::string l2 = element(2, list("2"));
    const std::string l3 = element(3, list("3"));
    const std::string other_copy = R"("response":[)" + element(1, list("3")) + "," + element(2, list("1")) +
                                   "," + element(3, list("2")) + "]";
    const std::string shifted_copy = R"("response":[)" + element(3, list("3")) + "," + element(1, list("1")) +
                                     "," + element(2, list("2")) + "]";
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
         R"({"response":[)" + l1 + "," + element(2, "false") + "," + l3 + "]," + other_copy + "}",
         {"1: 1 A|B", no_reason, "1: 3 A|B"}},
        {"response, the first copy given up on after a list",
         R"({"response":[)" + l1 + "," + element(2, list("2", R"(,"id":12)")) + "," + l3 + "]," + other_copy +
             "}",
         {"1: 1 A|B", not_read, not_read}},
        {"response, the first copy given up on before any list",
         R"({"response":[)" + element(1, list("1", R"(,"id":11)")) + "," + l2 + "]," + R"("response":[)" +
             element(1, list("11")) + "," + element(2, list("12")) + "," + element(3, list("13")) + "]}",
         {"1: 11 A|B", "1: 12 A|B", "1: 13 A|B"}},
        {"response, the first copy given up on before any list, the second under other names",
         R"({"response":[)" + element(1, list("1", R"(,"id":11)")) + "," + l2 + "]," + shifted_copy + "}",
         {"The reply from VK holds the list of member 3 where the list of member 1 was asked for.",
          "The reply from VK holds the list of member 1 where the list of member 2 was asked for.",
          "The reply from VK holds the list of member 2 where the list of member 3 was asked for."}},
        {"execute_errors: the reasons read first stand",
         R"({"response":[)" + element(1, "false") + "," + l2 + "," + element(3, "false") +
             R"(],"execute_errors":[)" + private_profile + R"(],"execute_errors":[)" + deleted + "]}",
         {"VK API error 30: This profile is private", "1: 2 A|B", no_reason}},
        // Inside one `response`, the rest is read through the document from that same list (where
        // the last of a repeated key wins), each element in its own call.
        {"count, in the second list",
         R"({"response":[)" + l1 + "," + element(2, R"({"count":1,"count":2,"items":[]})") + "," + l3 + "]}",
         {"1: 1 A|B", "2:", "1: 3 A|B"}},
        {"items, in the last list",
         R"({"response":[)" + l1 + "," + l2 + "," +
             element(3, R"({"count":1,"items":[],"items":[{"id":3,"first_name":"A","last_name":"B"}]})") +
             "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"id, in the second list",
         R"({"response":[)" + l1 + "," + element(2, list("12", R"(,"id":2)")) + "," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"a name, in the second list",
         R"({"response":[)" + l1 + "," + element(2, list("2", R"(,"first_name":"Z")")) + "," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"the member's id, in the second element",
         R"({"response":[)" + l1 + R"(,{"id":4,"id":2,"offset":0,"friends":)" + list("2") + "}," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"response, the second copy after the first was given up on inside an element",
         R"({"response":[)" + l1 + "," + element(2, list("2", R"(,"first_name":"Z")")) + "," + l3 + "]," +
             other_copy + "}",
         {"1: 1 A|B", not_read, not_read}},
        {"response, nested inside another member, is no second copy",
         R"({"x":{"response":[)" + l3 + R"(]},"response":[)" + l1 + "," +
             element(2, list("2", R"(,"id":2)")) + "," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
        {"a name, in the first list: all read through the document",
         R"({"response":[)" + element(1, list("1", R"(,"last_name":"Z")")) + "," + l2 + "," + l3 + "]}",
         {"1: 1 A|B", "1: 2 A|B", "1: 3 A|B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.reply, 3), c.results);
    }
}

// Every element names the list it holds; a call whose element names another list (another member's,
// another part of the member's) fails with a sentence that says so, and one whose element names
// none fails too, whatever the list holds and by either road. Through the document: the same reply
// with the first element's id written twice, which the quick road does not take.
TEST(ExecuteReply, AListUnderAnotherNameIsNeverGiven) {
    const std::vector<FriendsCall> calls{{1, 0}, {2, 5000}, {-3, 0}};
    const std::string ann_list = "7: 1 Анна|Ли";
    const auto unnamed = [&](std::size_t call) { return unnamed_list(calls[call]); };
    struct Case {
        const char* name;
        std::string elements;
        std::vector<std::string> results;
        std::string errors = private_profile;
    };
    const std::vector<Case> cases{
        {"a false under another name takes its reason with it: the falses after it keep theirs",
         element(9, "false") + "," + element(2, "false", 5000) + "," + element(-3, empty_list),
         {"The reply from VK holds the list of member 9 where the list of member 1 was asked for.",
          "VK API error 18: User was deleted or banned", "0:"},
         private_profile + "," + deleted},
        {"each under its own name",
         element(1, list_of_ann) + "," + element(2, list_of_ann, 5000) + "," + element(-3, "false"),
         {ann_list, ann_list, "VK API error 30: This profile is private"}},
        {"another member's list",
         element(1, list_of_ann) + "," + element(1050, list_of_ann, 5000) + "," + element(-3, empty_list),
         {ann_list,
          "The reply from VK holds the list of member 1050 from offset 5000 where the list of member 2 from "
          "offset "
          "5000 was asked for.",
          "0:"}},
        {"the first part where a later one was asked, and the other way round",
         element(1, list_of_ann, 5000) + "," + element(2, list_of_ann) + "," + element(-3, empty_list),
         {"The reply from VK holds the list of member 1 from offset 5000 where the list of member 1 was "
          "asked for.",
          "The reply from VK holds the list of member 2 where the list of member 2 from offset 5000 was "
          "asked for.",
          "0:"}},
        {"another request's reply whole",
         element(4, list_of_ann) + "," + element(5, "false") + "," + element(6, empty_list),
         {"The reply from VK holds the list of member 4 where the list of member 1 was asked for.",
          "The reply from VK holds the list of member 5 where the list of member 2 from offset 5000 was "
          "asked for.",
          "The reply from VK holds the list of member 6 where the list of member -3 was asked for."}},
        {"the list first, the name after it",
         R"({"friends":)" + list_of_ann + R"(,"offset":0,"id":7},{"friends":)" + list_of_ann +
             R"(,"offset":5000,"id":2},)" + element(-3, empty_list),
         {"The reply from VK holds the list of member 7 where the list of member 1 was asked for.", ann_list,
          "0:"}},
        {"lists that name no member",
         list_of_ann + R"(,{"id":"2","offset":5000,"friends":)" + list_of_ann + R"(},{"id":-3,"friends":)" +
             empty_list + "}",
         {unnamed(0), unnamed(1), unnamed(2)}},
        {"names that are not whole numbers",
         R"({"id":1.0,"offset":0,"friends":)" + list_of_ann + R"(},{"id":2,"offset":null,"friends":)" +
             list_of_ann + R"(},{"id":18446744073709551613,"offset":0,"friends":false})",
         {unnamed(0), unnamed(1), unnamed(2)}},
        {"a false that names no member",
         R"(false,false,)" + element(-3, "false"),
         {unnamed(0), unnamed(1), "VK API error 30: This profile is private"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string usual = execute_reply(c.elements, c.errors);
        std::string document = usual;
        if (const auto id = document.find(R"("id":)"); id < document.find(R"("items")")) {
            const auto end = document.find(',', id);
            document.insert(end, "," + document.substr(id, end - id));
        }
        for (const std::string& reply : {usual, document}) {
            SCOPED_TRACE(reply);
            std::vector<std::string> results;
            for (const CallResult& result : read_execute_reply(reply, calls)) {
                results.push_back(summary(result));
            }
            EXPECT_EQ(results, c.results);
        }
    }
}

// A name that holds half of a UTF-16 surrogate pair is kept with U+FFFD in its place: the parser
// refuses it, so the reply is read again, the lists given before it not given twice.
TEST(ExecuteReply, HalfASurrogatePairInANameIsReadAsTheReplacementCharacter) {
    const auto list = [](const std::string& id, const std::string& first) {
        return R"({"count":1,"items":[{"id":)" + id + R"(,"first_name":")" + first +
               R"(","last_name":"B"}]})";
    };
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> results;
        std::vector<std::size_t> order;
    };
    const std::vector<Case> cases{
        {"a high half alone, in the second list",
         execute_reply(in_order({list("1", "A"), list("2", R"(A\ud800)"), list("3", "C")})),
         {"1: 1 A|B", "1: 2 A\uFFFD|B", "1: 3 C|B"},
         {0, 1, 2}},
        {"a low half first, then a high one before another escape",
         execute_reply(in_order({list("1", R"(\udc00x\ud83d\u0041)"), "false", list("3", R"(\\ud800)")}),
                       R"({"method":"friends.get","error_code":30,"error_msg":"P\udfff"})"),
         {"1: 1 \uFFFDx\uFFFDA|B", "VK API error 30: P\uFFFD", "1: 3 \\ud800|B"},
         {0, 2, 1}},
        {"a whole pair, read as it always was",
         execute_reply(in_order({list("1", R"(\ud83d\ude00)"), empty_list, empty_list})),
         {"1: 1 \U0001F600|B", "0:", "0:"},
         {0, 1, 2}},
        {"through the document",
         execute_reply(in_order({list("1", R"(A\ud800)"), R"({"count":"2","items":[]})", empty_list})),
         {"1: 1 A\uFFFD|B", "2:", "0:"},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> results(3);
        std::vector<std::size_t> order;
        read_execute_reply(c.reply, first_calls(3), [&](std::size_t call, CallResult& result) {
            order.push_back(call);
            results[call] = summary(result);
        });
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(order, c.order);
    }
}

}  // namespace
}  // namespace vkf::test
