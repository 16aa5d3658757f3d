// The exporter's requests: a batch of pages in one execute request, and a page of one member.
#include "lookup/batch_search.h"

#include "lookup/vk_api_error.h"
#include "tests/lookup/execute_reply_samples.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkf::test {
namespace {

const std::string token = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3";

// Gathers the results by call index. The vector is sized up front because the callback assigns by
// position; when ask_friends_batch throws, the caller gets no results at all.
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
    // reply is read at the moment of the request, so the test can put in a new answer before each
    // ask. The token must come along as the secret each time.
    const HttpGet get = [&](const std::string& url, std::string_view secret) {
        EXPECT_EQ(secret, token);
        urls.push_back(url);
        return reply;
    };
    // The error text repeats the token, and the failure must show <hidden> in its place. The
    // second element carries offset 5000 to match its call.
    reply =
        execute_reply(element(1, list_of_ann) + "," + element(2, "false", 5000),
                      R"({"method":"friends.get","error_code":5,"error_msg":"Bad token )" + token + "\"}");
    const auto results = ask_batch(calls, get);
    EXPECT_EQ(summary(results.at(0)), "7: 1 Анна|Ли");
    EXPECT_EQ(results.at(1).failure, "VK API error 5: Bad token <hidden>");

    // An error in place of the response fails the batch as one: VkApiError is thrown instead of a
    // failure per call, and its text is masked too.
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
    // The message about a bad integer quotes the value it could not read, which here is the token
    // itself.
    reply = R"({"response":{"count":")" + token + "\"}}";
    // The inner handler checks the text and rethrows, so EXPECT_THROW can check the type and also
    // notices when nothing is thrown.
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

    // Each ask makes one request, in this order. A page at offset 0 is asked for with
    // friends_get_url, and the one at 5000 with friends_page_url.
    EXPECT_EQ(urls, (std::vector<std::string>{execute_url(calls, token), execute_url(calls, token),
                                              friends_get_url("1", token), friends_page_url("1", 5000, token),
                                              friends_get_url("1", token)}));
}

// An items value that is not a list is a list not read: a page of one member and a call of a batch
// alike fail with a message, never give an empty list to save (the window reads it as no records).
TEST(BatchSearch, ItemsOfAnotherKindFailTheMember) {
    const std::string message = "The reply from VK has no list in \"response.items\".";
    std::string reply;
    const HttpGet get = [&](const std::string& /*url*/, std::string_view /*secret*/) { return reply; };
    const std::vector<FriendsCall> calls{{1, 0}, {2, 0}};
    // The last value looks like a single friend, but an object is still no list.
    for (const char* items : {"null", "{}", "5", "\"x\"", "false", "{\"id\":1}"}) {
        SCOPED_TRACE(items);
        const std::string list = R"({"count":3,"items":)" + std::string(items) + "}";
        reply = R"({"response":)" + list + "}";
        try {
            const FriendsPage page = ask_friends_page("1", 0, token, get);
            ADD_FAILURE() << "read as a list of " << page.friends.size();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
        // First in the batch, and after a list handed over.
        reply = execute_reply(in_order({list, list_of_ann}));
        // The bad list fails only its own call; the good one beside it is still read, whichever of
        // the two comes first.
        auto results = ask_batch(calls, get);
        EXPECT_EQ(results.at(0).failure, message);
        EXPECT_EQ(summary(results.at(1)), "7: 1 Анна|Ли");
        reply = execute_reply(in_order({list_of_ann, list}));
        results = ask_batch(calls, get);
        EXPECT_EQ(summary(results.at(0)), "7: 1 Анна|Ли");
        // Only the presence of a failure is checked here, as its text was compared in the other
        // order.
        EXPECT_TRUE(results.at(1).failure);
    }
}

}  // namespace
}  // namespace vkf::test
