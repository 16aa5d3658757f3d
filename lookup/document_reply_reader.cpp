#include "lookup/document_reply_reader.h"

#include "base/text.h"
#include "friends/friend_builder.h"
#include "lookup/json_reader.h"
#include "lookup/vk_api_error.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vkf {
namespace {

namespace json = boost::json;

[[noreturn]] void throw_absent(const std::string& path) {
    throw std::runtime_error("The reply from VK has no \"" + path + "\".");
}

std::string element_path(std::size_t index) {
    return "response.items[" + std::to_string(index) + "]";
}

// The service's own words, as much of them as a message may quote. A string is cut where it
// lies, without a copy: a refusal may carry megabytes of text.
std::string quoted_text(const json::value& value) {
    if (const json::string* text = value.if_string()) {
        return quotable(std::string_view(text->data(), text->size()));
    }
    return quotable(read_text(value));
}

// A refusal carries {"error": {"error_code": 5, "error_msg": "..."}} instead of `response`;
// its own words tell the user far more than a missing member would.
[[noreturn]] void throw_refusal_or_absent(const JsonDocument& reply, const std::string& path) {
    if (reply.find("response") == nullptr) {
        const json::value* code = reply.find("error.error_code");
        const json::value* text = reply.find("error.error_msg");
        if (code != nullptr && text != nullptr) {
            const std::int32_t number = read_integer(*code);
            throw VkApiError(number, "VK API error " + std::to_string(number) + ": " + quoted_text(*text));
        }
    }
    throw_absent(path);
}

const json::value& member(const json::object& fields, std::string_view name, std::size_t index) {
    const json::value* value = fields.if_contains(json::string_view(name.data(), name.size()));
    if (value == nullptr) {
        throw_absent(element_path(index) + "." + std::string(name));
    }
    return *value;
}

void append_friend(const json::value& element, std::size_t index, TUsers& users) {
    TUser& user = users.emplace_back();
    const json::object* fields = element.if_object();
    if (fields == nullptr) {
        throw std::runtime_error("Element \"" + element_path(index) +
                                 "\" of the reply from VK is not an object.");
    }
    set_friend_id(user, read_integer64(member(*fields, "id", index)));
    // A name that is not a string is read as text (a number's digits, True or False); one that
    // cannot be leaves the record without its name, as the stop found it.
    const json::value& first = member(*fields, "first_name", index);
    const json::value& last = member(*fields, "last_name", index);
    if (first.is_string() && last.is_string()) {
        set_friend_name(user, std::string_view(first.get_string().data(), first.get_string().size()),
                        std::string_view(last.get_string().data(), last.get_string().size()));
    } else {
        set_friend_name(user, read_text(first), read_text(last));
    }
}

}  // namespace

void read_friends_document(const JsonDocument& reply, TUsers& users, const ShowCount& show_count) {
    const json::value* count = reply.find("response.count");
    if (count == nullptr) {
        throw_refusal_or_absent(reply, "response.count");
    }
    // The count is the service's figure; it need not match the number of items.
    show_count(count_caption(read_integer(*count)));

    const json::value* items = reply.find("response.items");
    if (items == nullptr) {
        throw_absent("response.items");
    }
    if (!is_array(*items)) {
        return;
    }
    const std::size_t length = array_length(*items);
    // Room for a real friend list up front; a huge array of junk must not reserve gigabytes
    // before its first element turns out not to be a friend.
    users.reserve(users.size() + std::min(length, max_reserved_records));
    for (std::size_t index = 0; index < length; ++index) {
        append_friend(array_element(*items, index), index, users);
    }
}

}  // namespace vkf
