// Any bytes as the body of an execute reply for three calls: the reading must end with one result
// per call or with a message, never crash, never let the access token into what the user reads.
// Whatever road it takes, a call is given a list only from an element that names the member and the
// offset it asked; each list it reads must be what the document's reader makes of the same element,
// and each call it fails for its list must fail there too with the same message (but for the calls
// past a list handed over from a reply of another shape, which are failed unread).
#include "friends/friend_builder.h"
#include "lookup/batch_search.h"
#include "lookup/document_reply_reader.h"
#include "lookup/json_reader.h"
#include "lookup/streaming_execute_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

// Also in execute_reply.dict, so the fuzzer can try echoing it back in a reply.
constexpr const char* token = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff00112233445566778899aabbccddeeff0123456";
constexpr std::size_t calls = 3;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.c_str()));
    std::abort();
}

void check_message(const std::string& message) {
    if (message.empty()) {
        fail("empty error message", message);
    }
    for (std::size_t at = 0; at + 8 <= std::string_view(token).size(); ++at) {
        if (message.find(std::string_view(token).substr(at, 8)) != std::string::npos) {
            fail("a piece of the access token reached a message", "(message withheld)");
        }
    }
    // At most 200 characters of the reply, of up to four bytes each, and a short fixed text.
    if (message.size() > 200 * 4 + 100) {
        fail("a message that quotes too much of the reply", message.substr(0, 80));
    }
}

void check_record(const TUser& user) {
    if (user.ProfileLink != "https://vk.com/id" + user.Id) {
        fail("ProfileLink does not follow Id", user.ProfileLink);
    }
    if (user.FirstNameSize >= user.FullName.size() || user.FullName[user.FirstNameSize] != ' ') {
        fail("FirstNameSize is not where the names meet", user.FullName);
    }
}

// The failure an element must give its call for what it names, or nothing when it names `asked`.
std::optional<std::string> naming_failure(const boost::json::value& element, const vkf::FriendsCall& asked) {
    const boost::json::object* fields = element.if_object();
    const boost::json::value* id = fields != nullptr ? fields->if_contains("id") : nullptr;
    const boost::json::value* offset = fields != nullptr ? fields->if_contains("offset") : nullptr;
    if (id == nullptr || offset == nullptr || !id->is_int64() || !offset->is_int64()) {
        return vkf::unnamed_list(asked);
    }
    if (id->get_int64() != asked.user_id || offset->get_int64() != asked.offset) {
        return vkf::another_list(id->get_int64(), offset->get_int64(), asked);
    }
    return std::nullopt;
}

// The results against the document's reading of each element.
void check_against_document(const std::string& body, const std::vector<vkf::FriendsCall>& asked,
                            const std::vector<vkf::CallResult>& results) {
    const vkf::JsonDocument reply = vkf::JsonDocument::parse(body);
    const boost::json::value* response = reply.find("response");
    if (response == nullptr || !response->is_array()) {
        fail("a reply without its response list was read", "");
    }
    // Where the root holds `response` twice, the document keeps the last, and the reading may have
    // taken the calls before the point where it gave up from the first: they are not comparable.
    if (!vkf::has_one_response(vkf::with_lone_surrogates_mended(body).value_or(body))) {
        return;
    }
    for (std::size_t i = 0; i < calls && i < response->get_array().size(); ++i) {
        const boost::json::value& element = response->get_array()[i];
        // A call after one handed over from a reply the quick road then gave up on is never read
        // through the document, which may hold another copy of the lists.
        if (results[i].failure == vkf::not_read_past_a_list) {
            continue;
        }
        if (const auto naming = naming_failure(element, asked[i])) {
            // The reply's numbers are quoted, so the token is hidden there as in any message.
            if (results[i].failure != vkf::mask_token(*naming, token)) {
                fail("a list was given under another name, or failed otherwise", std::to_string(i));
            }
            continue;
        }
        const boost::json::value* friends = element.get_object().if_contains("friends");
        if (friends == nullptr || (friends->is_bool() && !friends->get_bool())) {
            if (!results[i].failure) {
                fail("a false or no list was read as a list", std::to_string(i));
            }
            continue;
        }
        TUsers users;
        std::string message;
        std::int32_t count = 0;
        try {
            count = vkf::read_friends_response(*friends, users);
        } catch (const std::exception& error) {
            message = vkf::mask_token(error.what(), token);
        }
        if (message.empty() != !results[i].failure || (!message.empty() && message != *results[i].failure)) {
            fail("the reading and the document disagree on a call", std::to_string(i));
        }
        if (!message.empty()) {
            continue;
        }
        const vkf::FriendsPage& page = results[i].page;
        if (page.count != count || page.friends.size() != users.size()) {
            fail("the reading and the document read a list differently", std::to_string(i));
        }
        for (std::size_t k = 0; k < users.size(); ++k) {
            const TUser& a = page.friends[k];
            const TUser& b = users[k];
            if (a.Id != b.Id || a.FullName != b.FullName || a.FirstNameSize != b.FirstNameSize) {
                fail("the reading and the document make different records", std::to_string(k));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    const std::vector<vkf::FriendsCall> asked{{1, 0}, {2, 5000}, {-3, 0}};
    const vkf::HttpGet get = [&](const std::string& url, std::string_view /*secret*/) {
        if (url != vkf::execute_url(asked, token)) {
            fail("the request address changed", "(address withheld)");
        }
        return body;
    };
    std::vector<vkf::CallResult> results(calls);
    std::vector<int> given(calls, 0);
    try {
        vkf::ask_friends_batch(asked, token, get, [&](std::size_t call, vkf::CallResult& result) {
            if (call >= calls || given[call]++ != 0) {
                fail("a call given a result twice, or one never made", std::to_string(call));
            }
            results[call] = std::move(result);
        });
    } catch (const std::exception& error) {
        check_message(error.what());
        return 0;
    }
    for (std::size_t call = 0; call < calls; ++call) {
        if (given[call] != 1) {
            fail("a call given no result", std::to_string(call));
        }
    }
    for (const vkf::CallResult& result : results) {
        if (result.failure) {
            check_message(*result.failure);
            if (!result.page.friends.empty()) {
                fail("a failed call kept records", *result.failure);
            }
            continue;
        }
        for (const TUser& user : result.page.friends) {
            check_record(user);
        }
    }
    check_against_document(body, asked, results);
    return 0;
}
