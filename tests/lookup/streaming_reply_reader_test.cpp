#include "lookup/streaming_reply_reader.h"

#include "lookup/document_reply_reader.h"
#include "lookup/friend_search.h"
#include "lookup/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkf {
namespace {

// What reading a reply leaves: the counts handed over, the list, and the message when it failed.
struct Outcome {
    // A list rather than one number, so that a count handed over twice, or not at all, makes a
    // difference.
    std::vector<std::int32_t> counts;
    TUsers users;
    std::string error;
    // Kept apart from the message so that an exception with an empty text still differs from
    // success.
    bool failed = false;
};

// Every list starts with one record of an earlier search, to see what a reader keeps or adds.
TUser earlier() {
    // The state field is left out and so takes its default. No reply in the table has a record
    // with id 99, so this one can't be mistaken for a record that was read.
    return {"99", "https://vk.com/id99", "Old Friend"};
}

// The reference reading. Parsing and reading share one try block, so text that is not JSON and
// JSON of the wrong shape both end as a message in the outcome. Counts and records handed over
// before a failure stay in it and are compared too.
Outcome through_document(const std::string& text) {
    Outcome outcome{{}, {earlier()}, {}, false};
    try {
        const JsonDocument reply = JsonDocument::parse(text);
        read_friends_document(reply, outcome.users, [&](std::int32_t c) { outcome.counts.push_back(c); });
    } catch (const std::exception& error) {
        outcome.error = error.what();
        outcome.failed = true;
    }
    return outcome;
}

// Runs the search with a fetch function that ignores its arguments and returns the given text,
// however often it is called. What comes back is therefore decided by the reply alone.
Outcome through_search(const std::string& text) {
    Outcome outcome{{}, {earlier()}, {}, false};
    try {
        // A token that no reply here holds, so no message is masked.
        search_friends(
            "1", "5f0e7d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a09f8",
            [&](const std::string&, std::string_view) { return text; }, outcome.users,
            [&](std::int32_t c) { outcome.counts.push_back(c); });
    } catch (const std::exception& error) {
        outcome.error = error.what();
        outcome.failed = true;
    }
    return outcome;
}

void expect_same_records(const TUsers& got, const TUsers& expected) {
    // Stops this helper when the sizes differ, which keeps the indexing below within both lists.
    // It returns from the helper only: the calling test goes on to its next check.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].Id, expected[i].Id);
        EXPECT_EQ(got[i].ProfileLink, expected[i].ProfileLink);
        EXPECT_EQ(got[i].FullName, expected[i].FullName);
        EXPECT_EQ(got[i].Deactivated, expected[i].Deactivated);
    }
}

// Gives an empty string for zero or fewer times. In the table, 3000 copies of a six-character
// escape make 18000 characters of JSON, which decode to 6000 bytes of UTF-8.
std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

struct Case {
    const char* name;
    std::string reply;
    // The expected return value of the one-pass reader. True also demands that the document
    // reading succeeds; false says nothing about whether it does, as a declined reply may still be
    // readable that way.
    bool usual;  // the quick road must take it
};

// Builds the table afresh on each call. One test picks its reply by position, at(3), so a case
// inserted before that one shifts it and the test reads the wrong reply.
std::vector<Case> cases() {
    // A complete, well-formed element, so that in the broken replies built around it the only
    // thing amiss is what the case names.
    const std::string one = R"({"id":1,"first_name":"A","last_name":"B"})";
    // Replies before the blank line are to be taken, those after it declined. Text after the
    // closing brace stands among the first: neither reading may object to it.
    return {
        {"the service's shape",
         R"({"response":{"count":3,"items":[
             {"id":5,"first_name":"Иван","last_name":"Петров","can_access_closed":true,"is_closed":false},
             {"id":1,"first_name":"Мария","last_name":"Сидорова","track_code":"abc"},
             {"id":77,"first_name":"Ёжик","last_name":"Туманов"}]}})",
         true},
        {"members in another order, others around them",
         R"({"meta":{"x":[1,{"response":2}]},"response":{"items":[{"last_name":"B","first_name":"A","id":7}],
             "count":1,"next_from":null},"extra":"response"})",
         true},
        {"values of every kind passed over inside an element",
         R"({"response":{"count":1,"items":[{"city":{"id":1,"title":"Москва","items":[]},"photos":[1,[2],{"a":null}],
             "deactivated":"deleted","online":1.5,"verified":true,"x":null,"big":18446744073709551615,
             "id":8,"first_name":"A","last_name":"B"}]}})",
         true},
        {"accounts the service marks deleted or banned, and marks of no account state",
         R"({"response":{"count":6,"items":[{"id":1,"first_name":"DELETED","last_name":"","deactivated":"deleted"},
             {"id":2,"deactivated":"banned","first_name":"A","last_name":"B"},
             {"id":3,"first_name":"A","last_name":"B","deactivated":"frozen"},
             {"id":4,"first_name":"A","last_name":"B","deactivated":5},
             {"id":5,"first_name":"A","last_name":"B","deactivated":null},
             {"id":6,"first_name":"A","last_name":"B","deactivated":{"x":[1]}}]}})",
         true},
        {"ids and counts past 32 bits, negative and zero",
         R"({"response":{"count":4294967301,"items":[{"id":2147483648,"first_name":"A","last_name":"B"},
             {"id":9223372036854775807,"first_name":"A","last_name":"B"},{"id":-5,"first_name":"A","last_name":"B"},
             {"id":0,"first_name":"","last_name":""}]}})",
         true},
        {"a negative count", R"({"response":{"count":-1,"items":[]}})", true},
        {"escapes in names and keys",
         R"({"response":{"count":1,"items":[{"id":3,"first\u005fname":"\u0418\u0432\u0430\u043d",
             "last_name":"O\"Brien \\ \/ \ud83d\ude00"}]}})",
         true},
        {"halves of surrogate pairs in names and a key, beside a whole pair",
         R"({"response":{"count":1,"items":[{"x\udc00":1,"id":3,"first_name":"A\ud800",
             "last_name":"\ud83d\ude00\udbff\u0041\\ud800"}]}})",
         true},
        {"a name and a key long enough to come in pieces",
         R"({"response":{"count":1,"items":[{")" + repeated("\\u0416", 3000) +
             R"(":1,"id":4,"first_name":")" + repeated("\\u0416", 3000) + R"(","last_name":"B"}]}})",
         true},
        {"names that would forge lines",
         R"({"response":{"count":2,"items":[{"id":1,"first_name":"Line\nBreak 2 Fake https://vk.com/id2\nX",
             "last_name":"b\r"},{"id":3,"first_name":"\u0000\t\u001b[2J\u007f","last_name":"\u0085\u009b31m\u00a0"}]}})",
         true},
        {"no friends", R"({"response":{"count":0,"items":[]}})", true},
        {"text after the reply", R"({"response":{"count":1,"items":[)" + one + "]}} trailing <html>", true},
        {"blanks and line ends around",
         "\r\n { \"response\" : { \"count\" : 1 ,\n \"items\" : [ " + one + " ] } } \n", true},

        {"not JSON", "<html>Bad Gateway</html>", false},
        {"broken inside the items", R"({"response":{"count":1,"items":[)" + one + ",]}}", false},
        {"cut short", R"({"response":{"count":1,"items":[)" + one, false},
        {"empty", "", false},
        {"blank", " \n", false},
        {"a refusal", R"({"error":{"error_code":5,"error_msg":"User authorization failed"}})", false},
        {"an array at the top", "[1,2]", false},
        {"a count in a string", R"({"response":{"count":"3","items":[]}})", false},
        {"a real count", R"({"response":{"count":3.0,"items":[]}})", false},
        {"a null count", R"({"response":{"count":null,"items":[]}})", false},
        {"no count", R"({"response":{"items":[]}})", false},
        {"no items", R"({"response":{"count":1}})", false},
        {"items in an object", R"({"response":{"count":1,"items":{}}})", false},
        {"null items", R"({"response":{"count":1,"items":null}})", false},
        {"an element that is a number", R"({"response":{"count":1,"items":[1]}})", false},
        {"an element that is an array", R"({"response":{"count":1,"items":[[]]}})", false},
        {"an id in a string",
         R"({"response":{"count":1,"items":[{"id":"5","first_name":"A","last_name":"B"}]}})", false},
        {"a real id", R"({"response":{"count":1,"items":[{"id":5.5,"first_name":"A","last_name":"B"}]}})",
         false},
        {"an id past 64 signed bits",
         R"({"response":{"count":1,"items":[{"id":18446744073709551615,"first_name":"A","last_name":"B"}]}})",
         false},
        {"an id one past the largest",
         R"({"response":{"count":1,"items":[{"id":9223372036854775808,"first_name":"A","last_name":"B"}]}})",
         false},
        {"an id one below the smallest",
         R"({"response":{"count":1,"items":[{"id":-9223372036854775809,"first_name":"A","last_name":"B"}]}})",
         false},
        {"a first name that is a number",
         R"({"response":{"count":1,"items":[{"id":1,"first_name":5,"last_name":"B"}]}})", false},
        {"a null last name",
         R"({"response":{"count":1,"items":[{"id":1,"first_name":"A","last_name":null}]}})", false},
        {"a last name that is an object",
         R"({"response":{"count":1,"items":[{"id":1,"first_name":"A","last_name":{"x":1}}]}})", false},
        {"no last name, after a good element",
         R"({"response":{"count":2,"items":[)" + one + R"(,{"id":2,"first_name":"A"}]}})", false},
        {"the count twice", R"({"response":{"count":1,"count":2,"items":[]}})", false},
        {"the items twice", R"({"response":{"count":1,"items":[],"items":[)" + one + "]}}", false},
        {"the response twice", R"({"response":{"count":1,"items":[]},"response":{"count":2,"items":[]}})",
         false},
        {"an id twice",
         R"({"response":{"count":1,"items":[{"id":1,"id":2,"first_name":"A","last_name":"B"}]}})", false},
        {"a last name twice",
         R"({"response":{"count":1,"items":[{"id":1,"first_name":"A","last_name":"B","last_name":"C"}]}})",
         false},
        {"the response twice, the first with records read",
         R"({"response":{"count":1,"items":[)" + one +
             R"(]},"response":{"count":1,"items":[{"id":9,"first_name":"X","last_name":"Y"}]}})",
         false},
        {"nested past the limit",
         R"({"response":{"count":1,"items":[],"x":)" + repeated("[", 1001) + repeated("]", 1001) + "}}",
         false},
    };
}

// The one-pass reader must judge each reply as the table says. For a reply it takes, the result
// must equal the document's; for one it declines, there must be no trace that it tried.
TEST(UsualReplyReader, TakesTheUsualShapeAndReadsItAsTheDocumentDoes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Outcome quick{{}, {earlier()}, {}, false};
        const bool taken = stream_usual_friends_reply(c.reply, quick.users,
                                                      [&](std::int32_t n) { quick.counts.push_back(n); });
        // Ends the whole test at the first wrong verdict, so the cases after it are not run.
        ASSERT_EQ(taken, c.usual);
        const Outcome document = through_document(c.reply);
        if (taken) {
            // A taken reply must be one the document reading accepts, or the quick road would hide
            // an error.
            EXPECT_FALSE(document.failed) << document.error;
            EXPECT_EQ(quick.counts, document.counts);
            expect_same_records(quick.users, document.users);
        } else {
            // Declined: no count handed over, nothing added, the earlier record untouched.
            EXPECT_TRUE(quick.counts.empty());
            // Matters most where the trouble comes late. With a good element followed by one
            // lacking its last name, a record has been read before the reply is declined, and it
            // must not stay in the list.
            expect_same_records(quick.users, {earlier()});
        }
    }
}

// Whichever reader the search ends up using, its caller must see the same outcome, down to the
// exact error text.
TEST(UsualReplyReader, SearchEndsAsTheDocumentReadingDoesWhicheverRoadItTakes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome search = through_search(c.reply);
        // Not const, because its first record is erased below. That record is there even when
        // parsing throws, as the list is not handed to the reader until parsing has succeeded.
        Outcome document = through_document(c.reply);
        // The search empties the list before reading; the document reading above started from it.
        document.users.erase(document.users.begin());
        EXPECT_EQ(search.failed, document.failed);
        EXPECT_EQ(search.error, document.error);
        EXPECT_EQ(search.counts, document.counts);
        // Compared after failures as well, so records left behind by a reading that broke off must
        // match too.
        expect_same_records(search.users, document.users);
    }
}

TEST(UsualReplyReader, AnAccountsStateIsReadWhereTheServiceMarksIt) {
    TUsers users;
    // Position 3 is the case with six accounts, each marked differently.
    ASSERT_TRUE(stream_usual_friends_reply(cases().at(3).reply, users, [](std::int32_t) {}));
    std::vector<std::string> states;
    for (const TUser& user : users) {
        states.push_back(user.Deactivated);
    }
    // Only the strings "deleted" and "banned" are kept. The unknown word "frozen", the number 5,
    // null and an object each leave the state empty without the reply being declined.
    EXPECT_EQ(states, (std::vector<std::string>{"deleted", "banned", "", "", "", ""}));
    // The space between the names stays when the last name is empty.
    EXPECT_EQ(users.at(0).FullName, "DELETED ");
}

// Half of a surrogate pair (which the parser refuses) is kept as U+FFFD, whichever road reads the
// reply; a whole pair is the letter it makes.
TEST(UsualReplyReader, HalfASurrogatePairBecomesTheReplacementCharacter) {
    const std::string reply =
        R"({"response":{"count":2,"items":[{"id":1,"first_name":"A\ud800","last_name":"\ud83d\ude00\udc00"},)"
        R"({"id":2,"first_name":"\\ud800","last_name":"\udbff\udbff\udfff"}]}})";
    const TUsers expected{{"1", "https://vk.com/id1", "A\uFFFD \U0001F600\uFFFD"},
                          {"2", "https://vk.com/id2", "\\ud800 \uFFFD\U0010FFFF"}};
    TUsers quick;
    ASSERT_TRUE(stream_usual_friends_reply(reply, quick, [](std::int32_t) {}));
    expect_same_records(quick, expected);
    // Through the document: the same reply with an id sent as a string of digits.
    std::string other = reply;
    // Replaces the six characters of the second element's id. A string id makes the one-pass
    // reader decline, as the table's "an id in a string" case shows.
    other.replace(other.find(R"("id":2)"), 6, R"("id":"2")");
    Outcome document = through_search(other);
    EXPECT_FALSE(document.failed) << document.error;
    // Only the two expected records, without the earlier one, because the search empties its list
    // first.
    expect_same_records(document.users, expected);
}

TEST(UsualReplyReader, CountAndRecordsOfTheUsualShapeAreReadExactly) {
    TUsers users;
    std::vector<std::int32_t> counts;
    ASSERT_TRUE(stream_usual_friends_reply(
        R"({"response":{"count":4294967301,"items":[{"id":9223372036854775807,"first_name":"Ёжик",
            "last_name":"Ту\u043c\u0430нов"},{"last_name":"","id":-5,"first_name":"A"}]}})",
        users, [&](std::int32_t c) { counts.push_back(c); }));
    // 4294967301 is 2^32 + 5, and the count handed over is 32 bits wide, so 5 is left.
    EXPECT_EQ(counts, std::vector<std::int32_t>{5});
    // The first id is the largest signed 64-bit value and must keep every digit. The first last
    // name mixes plain letters with escapes, and the second element has its members in another
    // order; neither may change the record.
    expect_same_records(users,
                        {{"9223372036854775807", "https://vk.com/id9223372036854775807", "Ёжик Туманов"},
                         {"-5", "https://vk.com/id-5", "A "}});
}

}  // namespace
}  // namespace vkf
