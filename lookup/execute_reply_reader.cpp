#include "lookup/execute_reply_reader.h"

#include "base/text.h"
#include "lookup/document_reply_reader.h"
#include "lookup/friend_list_events.h"
#include "lookup/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace vkf {
namespace {

namespace json = boost::json;

// A friends.get reply holds at most 5,000 friends when names are asked for; the room made up front
// for each of a batch's lists stops there, whatever count a reply announces.
constexpr std::size_t most_reserved_per_call = 5000;

// One entry of execute_errors, as far as it could be read.
struct ExecuteError {
    std::optional<bool> friends_get;  // whether its method is friends.get; nothing before the method
    std::optional<std::int32_t> code;
    std::optional<std::string> message;  // as a message may quote it (see quotable)
};

// What a reading has told and has still to tell: which calls have their result, which were false,
// and the reasons given.
struct ExecuteReading {
    ExecuteReading(std::size_t calls, const CallDone& done) : given(calls, false), done(done) {}

    void give(std::size_t call, CallResult& result) {
        given[call] = true;
        done(call, result);
    }

    void fail(std::size_t call, std::string message) {
        CallResult result;
        result.failure = std::move(message);
        give(call, result);
    }

    std::vector<bool> given;
    std::vector<std::size_t> failed_calls;  // the indexes of the falses not given yet, in order
    std::vector<ExecuteError> errors;
    const CallDone& done;
};

// Only entries of friends.get can give a reason, and no more of them than there are calls: the one
// just read is dropped otherwise, so that a reply of a million entries costs no memory.
void keep_entry_if_needed(ExecuteReading& reading) {
    const std::size_t kept = reading.errors.size() - 1;  // all of friends.get
    if (!reading.errors.back().friends_get.value_or(false) || kept >= reading.given.size()) {
        reading.errors.pop_back();
    }
}

// The parser's handler for an execute reply of the usual shape: each element of `response` is false
// or a list read by FriendListEvents, as many as there were calls, and each execute_errors entry an
// object whose method, error_code and error_msg are a string, an integer and a string. Anything
// else makes it give up, and the reply is read through the document instead.
class UsualExecuteHandler {
  public:
    // Boost's handler interface asks each handler for its own limits by these names; the reply's
    // size is capped before it gets here, so the handler sets none of its own.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    explicit UsualExecuteHandler(ExecuteReading& reading) : reading_(reading) {}

    static bool on_document_begin(json::error_code& /*ec*/) { return true; }
    bool on_document_end(json::error_code& ec) const {
        return (response_seen_ && answered_ == reading_.given.size()) || give_up(ec);
    }

    bool on_object_begin(json::error_code& ec) {
        if (in_list_) {
            return list_.object_begin() || give_up(ec);
        }
        if (passing_ > 0) {
            ++passing_;
            return true;
        }
        if (places_.empty()) {
            return enter(Place::root, ec);
        }
        switch (places_.back()) {
            case Place::root:
                return pass_other_member(ec);
            case Place::calls:
                if (answered_ == reading_.given.size()) {
                    return give_up(ec);
                }
                list_.begin(records_, most_reserved_per_call);
                in_list_ = true;
                return true;
            case Place::errors:
                reading_.errors.emplace_back();
                error_slot_ = ErrorSlot::other;
                return enter(Place::error, ec);
            case Place::error:
                return error_slot_ == ErrorSlot::other ? pass(ec) : give_up(ec);
        }
        return give_up(ec);
    }

    bool on_object_end(std::size_t /*size*/, json::error_code& ec) {
        if (in_list_) {
            const bool ok = list_.object_end();
            if (list_.ended()) {
                in_list_ = false;
                if (!ok) {
                    return give_up(ec);
                }
                // Handed over as soon as it is read, so that a batch's lists are never all held at once.
                CallResult result;
                result.page.count = read_integer(json::value(list_.count()));
                result.page.friends.swap(records_);
                reading_.give(answered_++, result);
                records_ = TUsers();
            }
            return ok || give_up(ec);
        }
        if (passing_ > 0) {
            --passing_;
            return true;
        }
        if (places_.back() == Place::error) {
            keep_entry_if_needed(reading_);
        }
        places_.pop_back();
        return true;
    }

    bool on_array_begin(json::error_code& ec) {
        if (in_list_) {
            return list_.array_begin() || give_up(ec);
        }
        if (passing_ > 0) {
            ++passing_;
            return true;
        }
        if (places_.empty()) {
            return give_up(ec);
        }
        switch (places_.back()) {
            case Place::root:
                if (root_slot_ == RootSlot::response) {
                    return enter(Place::calls, ec);
                }
                if (root_slot_ == RootSlot::errors) {
                    return enter(Place::errors, ec);
                }
                return pass(ec);
            case Place::error:
                return error_slot_ == ErrorSlot::other ? pass(ec) : give_up(ec);
            default:
                return give_up(ec);
        }
    }

    bool on_array_end(std::size_t /*size*/, json::error_code& /*ec*/) {
        if (in_list_) {
            return list_.array_end();
        }
        if (passing_ > 0) {
            --passing_;
        } else {
            places_.pop_back();
        }
        return true;
    }

    bool on_key_part(json::string_view part, std::size_t /*size*/, json::error_code& /*ec*/) {
        if (reading()) {
            key_.add(part);
        }
        return true;
    }

    bool on_key(json::string_view part, std::size_t size, json::error_code& ec) {
        if (!reading()) {
            return true;
        }
        const std::string_view key = key_.finish(part, size);
        const bool ok = in_list_ ? list_.key(key) : take_key(key);
        key_.clear();
        return ok || give_up(ec);
    }

    bool on_string_part(json::string_view part, std::size_t /*size*/, json::error_code& /*ec*/) {
        if (reading()) {
            text_.add(part);
        }
        return true;
    }

    bool on_string(json::string_view part, std::size_t size, json::error_code& ec) {
        if (!reading()) {
            return true;
        }
        const std::string_view text = text_.finish(part, size);
        bool ok = false;
        if (in_list_) {
            ok = list_.text(text);
        } else if (places_.empty() || places_.back() != Place::error) {
            ok = other_member_scalar();
        } else if (error_slot_ == ErrorSlot::method) {
            reading_.errors.back().friends_get = text == "friends.get";
            ok = true;
        } else if (error_slot_ == ErrorSlot::message) {
            reading_.errors.back().message = quotable(text);
            ok = true;
        } else {
            ok = error_slot_ == ErrorSlot::other;
        }
        text_.clear();
        return ok || give_up(ec);
    }

    static bool on_number_part(json::string_view /*part*/, json::error_code& /*ec*/) { return true; }

    bool on_int64(std::int64_t value, json::string_view /*text*/, json::error_code& ec) {
        if (in_list_) {
            return list_.integer(value) || give_up(ec);
        }
        if (passing_ == 0 && !places_.empty() && places_.back() == Place::error &&
            error_slot_ == ErrorSlot::code) {
            reading_.errors.back().code = read_integer(json::value(value));
            return true;
        }
        return other_member_scalar() || give_up(ec);
    }

    bool on_bool(bool value, json::error_code& ec) {
        if (in_list_) {
            return list_.other_scalar() || give_up(ec);
        }
        if (passing_ == 0 && !places_.empty() && places_.back() == Place::calls) {
            // false is a call that failed; true is no answer we know.
            if (value || answered_ == reading_.given.size()) {
                return give_up(ec);
            }
            reading_.failed_calls.push_back(answered_++);
            return true;
        }
        return other_member_scalar() || give_up(ec);
    }

    bool on_uint64(std::uint64_t /*value*/, json::string_view /*text*/, json::error_code& ec) {
        return other_scalar(ec);
    }
    bool on_double(double /*value*/, json::string_view /*text*/, json::error_code& ec) {
        return other_scalar(ec);
    }
    bool on_null(json::error_code& ec) { return other_scalar(ec); }

    static bool on_comment_part(json::string_view /*part*/, json::error_code& ec) { return give_up(ec); }
    static bool on_comment(json::string_view /*text*/, json::error_code& ec) { return give_up(ec); }

  private:
    // The containers outside the lists the reader is inside, outermost first.
    enum class Place { root, calls, errors, error };
    // What the value about to come is, by its key, in the root and in an error entry.
    enum class RootSlot { response, errors, other };
    enum class ErrorSlot { method, code, message, other };

    // Whether keys and texts here must be put together (not inside a container passed over).
    [[nodiscard]] bool reading() const { return in_list_ ? !list_.passing() : passing_ == 0; }

    bool enter(Place place, json::error_code& /*ec*/) {
        places_.push_back(place);
        return true;
    }

    bool pass(json::error_code& /*ec*/) {
        ++passing_;
        return true;
    }

    bool pass_other_member(json::error_code& ec) {
        return root_slot_ == RootSlot::other ? pass(ec) : give_up(ec);
    }

    // A scalar outside the lists: fine inside anything passed over, as any other member of the root
    // and as any other member of an error entry; a fault anywhere else.
    [[nodiscard]] bool other_member_scalar() const {
        if (passing_ > 0) {
            return true;
        }
        if (places_.empty()) {
            return false;
        }
        switch (places_.back()) {
            case Place::root:
                return root_slot_ == RootSlot::other;
            case Place::error:
                return error_slot_ == ErrorSlot::other;
            default:
                return false;
        }
    }

    bool other_scalar(json::error_code& ec) {
        return (in_list_ ? list_.other_scalar() : other_member_scalar()) || give_up(ec);
    }

    // Keys of the root and of an error entry; each that the reader needs at most once.
    bool take_key(std::string_view key) {
        if (places_.back() == Place::root) {
            root_slot_ = RootSlot::other;
            return claim(key == "response", response_seen_, root_slot_, RootSlot::response) &&
                   claim(key == "execute_errors", errors_seen_, root_slot_, RootSlot::errors);
        }
        // Only the root and the error entries are objects here. A member's value comes right after
        // its key, so a member already read is one that comes twice.
        const ExecuteError& entry = reading_.errors.back();
        error_slot_ = ErrorSlot::other;
        if (key == "method") {
            error_slot_ = ErrorSlot::method;
            return !entry.friends_get;
        }
        if (key == "error_code") {
            error_slot_ = ErrorSlot::code;
            return !entry.code;
        }
        if (key == "error_msg") {
            error_slot_ = ErrorSlot::message;
            return !entry.message;
        }
        return true;
    }

    template <typename Slot>
    static bool claim(bool matches, bool& seen, Slot& slot, Slot value) {
        if (!matches) {
            return true;
        }
        if (seen) {
            return false;
        }
        seen = true;
        slot = value;
        return true;
    }

    static bool give_up(json::error_code& ec) {
        ec = json::error::exception;
        return false;
    }

    ExecuteReading& reading_;
    FriendListEvents list_;
    TUsers records_;  // the list being read
    bool in_list_ = false;
    std::size_t answered_ = 0;  // elements of `response` read so far
    std::vector<Place> places_;
    std::size_t passing_ = 0;  // depth inside a container the reader passes over
    RootSlot root_slot_ = RootSlot::other;
    ErrorSlot error_slot_ = ErrorSlot::other;
    bool response_seen_ = false;
    bool errors_seen_ = false;
    TextPieces key_;
    TextPieces text_;
};

// Reads a reply of the usual shape in one pass; false when it is not of that shape, having given
// the results of the lists read before the point where it stopped.
bool stream_usual_reply(std::string_view text, ExecuteReading& reading) {
    json::parse_options options;
    options.max_depth = max_json_nesting;
    json::basic_parser<UsualExecuteHandler> parser(options, reading);
    json::error_code ec;
    parser.write_some(false, text.data(), text.size(), ec);
    return !ec && parser.done();
}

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
            error.message = quoted_text(*message);
        }
    } catch (const std::exception&) {
        error.code.reset();
        error.message.reset();
    }
    return error;
}

// Any other reply, read through the whole document: a list that cannot be read fails its call
// alone, with the message a friends.get reply would give. Calls given a result already are passed.
void read_document(std::string_view text, ExecuteReading& reading) {
    const JsonDocument reply = JsonDocument::parse(text);
    const json::value* response = reply.find("response");
    if (response == nullptr || !is_array(*response)) {
        throw_refusal_or_absent(reply, "response");
    }
    reading.failed_calls.clear();
    reading.errors.clear();
    for (std::size_t index = 0; index < reading.given.size(); ++index) {
        if (reading.given[index]) {
            continue;
        }
        if (index >= array_length(*response)) {
            reading.fail(index, "The reply from VK has no \"response[" + std::to_string(index) + "]\".");
            continue;
        }
        const json::value& element = array_element(*response, index);
        if (element.is_bool() && !element.get_bool()) {
            reading.failed_calls.push_back(index);
            continue;
        }
        CallResult result;
        try {
            result.page.count = read_friends_response(element, result.page.friends);
        } catch (const std::exception& error) {
            result.failure = error.what();
            result.page = FriendsPage{};
        }
        reading.give(index, result);
    }
    if (const json::value* errors = reply.find("execute_errors"); errors != nullptr && is_array(*errors)) {
        for (std::size_t index = 0; index < array_length(*errors); ++index) {
            reading.errors.push_back(error_entry(array_element(*errors, index)));
            keep_entry_if_needed(reading);
        }
    }
}

// The k-th false goes with the k-th entry whose method is friends.get.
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

void read_execute_reply(std::string_view text, std::size_t calls, const CallDone& done) {
    ExecuteReading reading(calls, done);
    if (!stream_usual_reply(text, reading)) {
        read_document(text, reading);
    }
    give_reasons(reading);
}

std::vector<CallResult> read_execute_reply(std::string_view text, std::size_t calls) {
    std::vector<CallResult> results(calls);
    read_execute_reply(text, calls,
                       [&](std::size_t call, CallResult& result) { results[call] = std::move(result); });
    return results;
}

}  // namespace vkf
