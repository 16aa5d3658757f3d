// The whole document road for an execute reply and the reasons for the calls that failed; the
// quick road for a reply of the usual shape is streaming_execute_reader.cpp.
#include "lookup/execute_reply_reader.h"

#include "lookup/document_reply_reader.h"
#include "lookup/json_reader.h"
#include "lookup/streaming_execute_reader.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace vkf {
namespace {

namespace json = boost::json;

ExecuteError error_entry(const json::value& entry) {
    ExecuteError error;
    const json::value* method = find_path(entry, "method");
    error.friends_get = method != nullptr && method->is_string() && method->get_string() == "friends.get";
    // An entry whose code or message cannot be read gives no reason rather than a wrong one.
    try {
        const json::value* code = find_path(entry, "error_code");
        const json::value* message = find_path(entry, "error_msg");
        if (code != nullptr && message != nullptr) {
            error.code = read_integer(*code);
            error.message = printable_capped_json(*message);
        }
    } catch (const std::exception&) {
        error.code.reset();
        error.message.reset();
    }
    return error;
}

std::string no_element(std::size_t call) {
    return "The reply from VK has no \"response[" + std::to_string(call) + "]\".";
}

// What an element says it holds, when it says so with two integers: whose list, from which offset.
std::optional<ListName> name_of(const json::value& element) {
    const json::value* id = find_path(element, "id");
    const json::value* offset = find_path(element, "offset");
    if (id == nullptr || offset == nullptr || !id->is_int64() || !offset->is_int64()) {
        return std::nullopt;
    }
    return ListName{id->get_int64(), offset->get_int64()};
}

// One call's element: its name checked before anything of its list is read.
void read_call(const json::value& element, std::size_t index, ExecuteReading& reading) {
    const json::value* friends = find_path(element, "friends");
    const bool failed = friends != nullptr && friends->is_bool() && !friends->get_bool();
    if (failed) {
        // Its execute_errors entry is taken even under another name (see give_reasons).
        reading.failed_calls.push_back(index);
    }
    if (auto fault = naming_fault(name_of(element), reading.calls[index])) {
        reading.fail(index, std::move(*fault));
        return;
    }
    if (friends == nullptr) {
        reading.fail(index, "The reply from VK has no \"response[" + std::to_string(index) + "].friends\".");
        return;
    }
    if (failed) {
        return;
    }
    CallResult result;
    try {
        result.page.count = read_friends_response(*friends, result.page.friends);
    } catch (const std::exception& error) {
        result.failure = error.what();
        result.page = FriendsPage{};
    }
    reading.give(index, result);
}

// Each call's element of the document's `response`, from call `first` on.
void read_calls(const json::value& response, std::size_t first, ExecuteReading& reading) {
    for (std::size_t index = first; index < reading.given.size(); ++index) {
        if (index >= array_length(response)) {
            reading.fail(index, no_element(index));
            continue;
        }
        read_call(array_element(response, index), index, reading);
    }
}

// The rest of a reply the quick road gave up on, or any other reply, read through the whole
// document: a list that cannot be read fails its call alone, with the message a friends.get reply
// would give. Once the quick road has taken elements of `response`, the calls after them are read
// from the document only when it holds that one `response`: the last of a repeated key may be
// another copy, holding other members' lists in their places.
void read_document(std::string_view text, ExecuteReading& reading) {
    const JsonDocument reply = JsonDocument::parse(text);
    const json::value* response = reply.find("response");
    if (response == nullptr || !is_array(*response)) {
        throw_refusal_or_absent(reply, "response");
    }
    if (reading.streamed_calls == 0) {
        reading.failed_calls.clear();
        read_calls(*response, 0, reading);
    } else if (reading.response_streamed || has_one_response(text)) {
        read_calls(*response, reading.streamed_calls, reading);
    } else {
        for (std::size_t index = reading.streamed_calls; index < reading.given.size(); ++index) {
            reading.fail(index, std::string(not_read_past_a_list));
        }
    }
    if (reading.errors_streamed) {
        return;
    }
    reading.errors.clear();
    if (const json::value* errors = reply.find("execute_errors"); errors != nullptr && is_array(*errors)) {
        for (std::size_t index = 0; index < array_length(*errors); ++index) {
            reading.errors.push_back(error_entry(array_element(*errors, index)));
            keep_entry_if_needed(reading);
        }
    }
}

// The k-th false goes with the k-th entry whose method is friends.get; a false under another name
// takes its entry too, and its call, failed already, keeps the failure it has.
void give_reasons(ExecuteReading& reading) {
    auto entry = reading.errors.begin();
    for (const std::size_t call : reading.failed_calls) {
        entry = std::find_if(entry, reading.errors.end(),
                             [](const ExecuteError& error) { return error.friends_get.value_or(false); });
        if (entry == reading.errors.end()) {
            reading.fail(call, std::string(no_reason_given));
            continue;
        }
        if (entry->code && entry->message) {
            reading.fail(call, "VK API error " + std::to_string(*entry->code) + ": " + *entry->message);
        } else {
            reading.fail(call, std::string(no_reason_given));
        }
        ++entry;
    }
}

}  // namespace

void read_execute_reply(std::string_view text, std::span<const FriendsCall> calls, const CallDone& done) {
    ExecuteReading reading(calls, done);
    if (!stream_usual_execute_reply(text, reading)) {
        // The parser refuses half of a UTF-16 pair in a name: the reply with U+FFFD in its place is
        // read again from its start, the lists already given passed over.
        if (const std::optional<std::string> mended = with_lone_surrogates_mended(text)) {
            reading.start_again();
            if (!stream_usual_execute_reply(*mended, reading)) {
                read_document(*mended, reading);
            }
        } else {
            read_document(text, reading);
        }
    }
    give_reasons(reading);
}

std::vector<CallResult> read_execute_reply(std::string_view text, std::span<const FriendsCall> calls) {
    std::vector<CallResult> results(calls.size());
    read_execute_reply(text, calls,
                       [&](std::size_t call, CallResult& result) { results[call] = std::move(result); });
    return results;
}

namespace {

std::string list_named(std::int64_t id, std::int64_t offset) {
    std::string text = "the list of member " + std::to_string(id);
    if (offset != 0) {
        text += " from offset " + std::to_string(offset);
    }
    return text;
}

}  // namespace

std::string another_list(std::int64_t id, std::int64_t offset, const FriendsCall& asked) {
    return "The reply from VK holds " + list_named(id, offset) + " where " +
           list_named(asked.user_id, asked.offset) + " was asked for.";
}

std::string unnamed_list(const FriendsCall& asked) {
    return "The reply from VK does not say whose list it holds where " +
           list_named(asked.user_id, asked.offset) + " was asked for.";
}

}  // namespace vkf
