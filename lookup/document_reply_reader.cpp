#include "lookup/document_reply_reader.h"

#include "base/safe_text.h"
#include "friends/friend_builder.h"
#include "lookup/json_reader.h"
#include "lookup/vk_api_error.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vkf {
namespace {

namespace json = boost::json;

std::string element_path(std::size_t index) {
    return "response.items[" + std::to_string(index) + "]";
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
    const json::value* deactivated = fields->if_contains("deactivated");
    if (deactivated != nullptr && deactivated->is_string()) {
        set_friend_state(
            user, std::string_view(deactivated->get_string().data(), deactivated->get_string().size()));
    }
}

// The reply's `response`, or the refusal it carries instead, or the message for its absence.
const json::value& response_of(const JsonDocument& reply) {
    const json::value* response = reply.find("response");
    if (response == nullptr) {
        throw_refusal_or_absent(reply, "response.count");
    }
    return *response;
}

// The count is the service's figure; it need not match the number of items.
std::int32_t read_count(const json::value& response) {
    const json::value* count = find_path(response, "count");
    if (count == nullptr) {
        throw_absent("response.count");
    }
    return read_integer(*count);
}

// The window reads an items value that is not an array as no records; the exporter, which would
// save that as an empty list (and record every friend gone), asks for a list.
enum class Items { any, list };

void read_items(const json::value& response, TUsers& users, Items wanted) {
    const json::value* items = find_path(response, "items");
    if (items == nullptr) {
        throw_absent("response.items");
    }
    if (!is_array(*items)) {
        if (wanted == Items::list) {
            throw std::runtime_error("The reply from VK has no list in \"response.items\".");
        }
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

}  // namespace

std::string printable_capped_json(const json::value& value) {
    if (const json::string* text = value.if_string()) {
        return printable_capped(std::string_view(text->data(), text->size()));
    }
    return printable_capped(read_text(value));
}

[[noreturn]] void throw_absent(const std::string& path) {
    throw std::runtime_error("The reply from VK has no \"" + path + "\".");
}

void throw_refusal_or_absent(const JsonDocument& reply, const std::string& path) {
    if (reply.find("response") == nullptr) {
        const json::value* code = reply.find("error.error_code");
        const json::value* text = reply.find("error.error_msg");
        if (code != nullptr && text != nullptr) {
            const std::int32_t number = read_integer(*code);
            throw VkApiError(number,
                             "VK API error " + std::to_string(number) + ": " + printable_capped_json(*text));
        }
    }
    throw_absent(path);
}

void read_friends_document(const JsonDocument& reply, TUsers& users, const TakeCount& take_count) {
    const json::value& response = response_of(reply);
    take_count(read_count(response));
    read_items(response, users, Items::any);
}

std::int32_t read_friends_list(const JsonDocument& reply, TUsers& users) {
    return read_friends_response(response_of(reply), users);
}

std::int32_t read_friends_response(const json::value& response, TUsers& users) {
    const std::int32_t count = read_count(response);
    read_items(response, users, Items::list);
    return count;
}

}  // namespace vkf
