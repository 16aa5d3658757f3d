// Any bytes as the body of a friends.get reply: the search must end with records and a count or
// with a message, never crash, never let the access token into what the user reads, never quote
// more than 200 characters of the reply, and never keep a control character in a name. Whether
// it reads the reply straight into records or through the whole document, it must end as reading
// the document alone does.
#include "friends/friend_builder.h"
#include "lookup/document_reply_reader.h"
#include "lookup/friend_search.h"
#include "lookup/json_reader.h"
#include "lookup/vk_addresses.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Also in friend_reply.dict, so the fuzzer can try echoing it back in a reply.
constexpr const char* token = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff00112233445566778899aabbccddeeff0123456";

[[noreturn]] void fail(const char* what, const std::string& detail) {
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.c_str()));
    std::abort();
}

bool is_decimal(const std::string& text) {
    std::size_t digits = text.starts_with('-') ? 1 : 0;
    if (digits == text.size()) {
        return false;
    }
    if (text[digits] == '0' && text.size() > digits + 1) {
        return false;  // no leading zeros
    }
    for (; digits < text.size(); ++digits) {
        if (text[digits] < '0' || text[digits] > '9') {
            return false;
        }
    }
    return text != "-0";
}

// A control character (C0, DEL, C1) in a name would break the saved list's one line per friend.
bool has_control(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0U;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    return false;
}

void check_records(const TUsers& users) {
    for (const TUser& user : users) {
        if (has_control(user.FullName)) {
            fail("a name holds a control character", user.FullName);
        }
        if (user.Id.empty()) {
            continue;  // the last record of a failed search may stop before its id
        }
        if (!is_decimal(user.Id)) {
            fail("Id is not decimal", user.Id);
        }
        if (user.ProfileLink != "https://vk.com/id" + user.Id) {
            fail("ProfileLink does not follow Id", user.ProfileLink);
        }
    }
}

std::string shown_count(const std::optional<std::int32_t>& count) {
    return count ? std::to_string(*count) : "none";
}

// The same body read through the document alone, into an empty list.
struct DocumentReading {
    TUsers users;
    std::optional<std::int32_t> count;  // nothing until one is handed over
    bool failed = false;
};

DocumentReading read_through_document(const std::string& body) {
    DocumentReading reading;
    try {
        const vkf::JsonDocument reply = vkf::JsonDocument::parse(body);
        vkf::read_friends_document(reply, reading.users, [&](std::int32_t count) { reading.count = count; });
    } catch (const std::exception&) {
        reading.failed = true;
    }
    return reading;
}

void check_same_as_document(const std::string& body, const TUsers& users,
                            const std::optional<std::int32_t>& count, bool failed) {
    const DocumentReading document = read_through_document(body);
    if (failed != document.failed) {
        fail("the search and the document disagree on failing", failed ? "search failed" : "document failed");
    }
    if (count != document.count) {
        fail("the search and the document hand over different counts",
             shown_count(count) + " / " + shown_count(document.count));
    }
    if (users.size() != document.users.size()) {
        fail("the search and the document make different numbers of records", std::to_string(users.size()));
    }
    for (std::size_t i = 0; i < users.size(); ++i) {
        const TUser& a = users[i];
        const TUser& b = document.users[i];
        if (a.Id != b.Id || a.ProfileLink != b.ProfileLink || a.FullName != b.FullName) {
            fail("the search and the document make different records", std::to_string(i));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    // A previous search's records: the fake request always succeeds, so they must be gone.
    TUsers users(2, TUser{"1", "https://vk.com/id1", "Old Record"});
    std::optional<std::int32_t> count;
    int counts_taken = 0;
    std::string requested;
    const vkf::HttpGet get = [&](const std::string& url, std::string_view /*secret*/) {
        requested = url;
        return body;
    };
    const vkf::TakeCount take = [&](std::int32_t taken) {
        count = taken;
        ++counts_taken;
    };

    bool failed = false;
    try {
        vkf::search_friends("1", token, get, users, take);
        if (!count) {
            fail("a search that succeeded handed over no count", "");
        }
    } catch (const std::exception& error) {
        failed = true;
        const std::string message = error.what();
        if (message.empty()) {
            fail("empty error message", message);
        }
        if (message.find(token) != std::string::npos) {
            fail("the access token reached an error message", "(message withheld)");
        }
        // At most 200 characters of the reply, of up to four bytes each, and a short fixed text.
        if (message.size() > 200 * 4 + 100) {
            fail("a message that quotes too much of the reply", message.substr(0, 80));
        }
    }
    if (requested != vkf::friends_get_url("1", token)) {
        fail("the request address changed", "(address withheld)");
    }
    if (!users.empty() && users.front().FullName == "Old Record" && users.front().Id == "1") {
        // Only possible if the reply itself named friend 1 "Old Record".
        if (body.find("Old Record") == std::string::npos) {
            fail("the previous records survived a reply", users.front().FullName);
        }
    }
    // The label is set once per search, as soon as the count is read.
    if (counts_taken > 1) {
        fail("the count was handed over more than once", std::to_string(counts_taken));
    }
    check_records(users);
    check_same_as_document(body, users, count, failed);
    return 0;
}
