#pragma once
// Execute replies and their results in short, for the tests of both roads and of the requests.
#include "friends/friend_builder.h"
#include "lookup/execute_reply_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vkf::test {

inline const std::string ann = R"({"id":1,"first_name":"Анна","last_name":"Ли"})";
inline const std::string list_of_ann = R"({"count":7,"items":[)" + ann + "]}";
inline const std::string empty_list = R"({"count":0,"items":[]})";
inline const std::string private_profile =
    R"({"method":"friends.get","error_code":30,"error_msg":"This profile is private"})";
inline const std::string deleted =
    R"({"method":"friends.get","error_code":18,"error_msg":"User was deleted or banned"})";

// One call's result in short: "7: 1 Анна|Ли" for a page (its count, then each friend's id and
// names apart), or the failure's message.
inline std::string summary(const CallResult& result) {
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

// The calls the tests ask: members 1, 2, ..., `count`, each from the start of its list.
inline std::vector<FriendsCall> first_calls(std::size_t count) {
    std::vector<FriendsCall> calls;
    for (std::size_t i = 1; i <= count; ++i) {
        calls.push_back(FriendsCall{static_cast<std::int64_t>(i), 0});
    }
    return calls;
}

inline std::vector<std::string> read(const std::string& reply, std::size_t calls) {
    std::vector<std::string> summaries;
    for (const CallResult& result : read_execute_reply(reply, first_calls(calls))) {
        summaries.push_back(summary(result));
    }
    return summaries;
}

// One element of `response`: `friends` (a list, false, ...) under member `id` from `offset` on.
inline std::string element(std::int64_t id, const std::string& friends, std::int64_t offset = 0) {
    return R"({"id":)" + std::to_string(id) + R"(,"offset":)" + std::to_string(offset) + R"(,"friends":)" +
           friends + "}";
}

// The elements for first_calls: each result under the member asked at its place, in order.
inline std::string in_order(const std::vector<std::string>& results) {
    std::string elements;
    for (std::size_t i = 0; i < results.size(); ++i) {
        elements += (i == 0 ? "" : ",") + element(static_cast<std::int64_t>(i) + 1, results[i]);
    }
    return elements;
}

inline std::string execute_reply(const std::string& elements, const std::string& errors = "") {
    return R"({"response":[)" + elements + "]" +
           (errors.empty() ? "" : R"(,"execute_errors":[)" + errors + "]") + "}";
}

}  // namespace vkf::test
