#pragma once
// The quick road for an execute reply of the usual shape: each list read straight from the text
// into records as the parser streams through it, and handed over as soon as it is read. The whole
// document road and the failures' reasons are in execute_reply_reader.cpp.
#include "lookup/execute_reply_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// One entry of execute_errors, as far as it could be read.
struct ExecuteError {
    std::optional<bool> friends_get;  // whether its method is friends.get; nothing before the method
    std::optional<std::int32_t> code;
    std::optional<std::string> message;  // as a message may quote it (see printable_capped)
};

// What a call's element says it holds: the list of member `id` from `offset` on.
struct ListName {
    std::int64_t id = 0;
    std::int64_t offset = 0;
};

// The failure of `asked` when its element names another list (another_list) or none (unnamed_list);
// nothing when it names the very list asked for.
std::optional<std::string> naming_fault(const std::optional<ListName>& named, const FriendsCall& asked);

// What a reading has told and has still to tell: which calls have their result, which were false,
// and the reasons given. Both roads fill it in.
struct ExecuteReading {
    ExecuteReading(std::span<const FriendsCall> calls, const CallDone& done)
        : calls(calls), given(calls.size(), false), done(done) {}

    // A call already given its result keeps it: a reply read a second time (its names mended) gives
    // only the calls the first reading did not reach.
    void give(std::size_t call, CallResult& result) {
        if (given[call]) {
            return;
        }
        given[call] = true;
        done(call, result);
    }

    void fail(std::size_t call, std::string message) {
        CallResult result;
        result.failure = std::move(message);
        give(call, result);
    }

    // Reads the reply again from its start, the calls given so far kept as they were given.
    void start_again() {
        failed_calls.clear();
        errors.clear();
        streamed_calls = 0;
        response_streamed = false;
        errors_streamed = false;
    }

    std::span<const FriendsCall> calls;
    std::vector<bool> given;
    std::vector<std::size_t> failed_calls;  // the indexes of the falses, in order, to be given their reasons
    std::vector<ExecuteError> errors;
    // The elements of `response` the quick road took, lists and falses: the document road reads
    // only the calls after them, and only when the reply holds no other `response` to read them from.
    std::size_t streamed_calls = 0;
    bool response_streamed = false;  // the quick road read the whole `response`
    bool errors_streamed = false;    // the quick road read the whole execute_errors
    const CallDone& done;
};

// Only entries of friends.get can give a reason, and no more of them than there are calls: the one
// just read (the last of reading.errors) is dropped otherwise, so that a reply of a million
// entries costs no memory.
void keep_entry_if_needed(ExecuteReading& reading);

// Reads a reply of the usual shape in one pass: each element of `response` an object whose id and
// offset are integers and whose `friends` is false or a list read by FriendListEvents, as many as
// there were calls, and each execute_errors entry an object whose
// method, error_code and error_msg are a string, an integer and a string. False when it is not of
// that shape, having given the results of the lists read before the point where it stopped.
bool stream_usual_execute_reply(std::string_view text, ExecuteReading& reading);

// Whether the reply's root has exactly one member named `response`: only then is the document's
// `response` the very list the quick road began to read.
bool has_one_response(std::string_view text);

}  // namespace vkf
