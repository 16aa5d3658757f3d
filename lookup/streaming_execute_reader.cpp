#include "lookup/streaming_execute_reader.h"

#include "base/safe_text.h"
#include "lookup/friend_list_events.h"
#include "lookup/json_reader.h"
#include "lookup/reply_stream_handler.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>

namespace vkf {
namespace {

namespace json = boost::json;

// A friends.get reply holds at most 5,000 friends when names are asked for; the room made up front
// for each of a batch's lists stops there, whatever count a reply announces.
constexpr std::size_t most_reserved_per_call = 5000;

// The parser's handler for an execute reply of the usual shape: each element of `response` is an
// object with the id and the offset of a call and its result in `friends`, false or a list read by
// FriendListEvents, as many as there were calls; each execute_errors entry is an object whose
// method, error_code and error_msg are a string, an integer and a string. Anything else makes it
// give up, and the reply is read through the document instead.
class ExecuteStreamHandler : public ReplyStreamHandler<ExecuteStreamHandler> {
  public:
    explicit ExecuteStreamHandler(ExecuteReading& reading) : reading_(reading) {}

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
                element_ = Element{};
                return enter(Place::call, ec);
            case Place::call:
                return begin_list(ec);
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
                element_.count = list_.count();
            }
            return ok || give_up(ec);
        }
        if (passing_ > 0) {
            --passing_;
            return true;
        }
        const Place left = places_.back();
        places_.pop_back();
        if (left == Place::call) {
            return end_element() || give_up(ec);
        }
        if (left == Place::error) {
            keep_entry_if_needed(reading_);
        }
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
            case Place::call:
                return call_slot_ == CallSlot::other ? pass(ec) : give_up(ec);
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
            reading_.response_streamed = reading_.response_streamed || places_.back() == Place::calls;
            reading_.errors_streamed = reading_.errors_streamed || places_.back() == Place::errors;
            places_.pop_back();
        }
        return true;
    }

    bool on_int64(std::int64_t value, json::string_view /*text*/, json::error_code& ec) {
        if (in_list_) {
            return list_.integer(value) || give_up(ec);
        }
        if (passing_ == 0 && !places_.empty()) {
            if (places_.back() == Place::error && error_slot_ == ErrorSlot::code) {
                reading_.errors.back().code = read_integer(json::value(value));
                return true;
            }
            if (places_.back() == Place::call && call_slot_ == CallSlot::id) {
                element_.id = value;
                return true;
            }
            if (places_.back() == Place::call && call_slot_ == CallSlot::offset) {
                element_.offset = value;
                return true;
            }
        }
        return other_member_scalar() || give_up(ec);
    }

    bool on_bool(bool value, json::error_code& ec) {
        if (in_list_) {
            return list_.other_scalar() || give_up(ec);
        }
        if (passing_ == 0 && !places_.empty() && places_.back() == Place::call &&
            call_slot_ == CallSlot::friends) {
            // false is a call that failed; true is no answer we know.
            element_.failed = !value;
            return !value || give_up(ec);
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

  private:
    friend class ReplyStreamHandler<ExecuteStreamHandler>;

    // The containers outside the lists the reader is inside, outermost first.
    enum class Place { root, calls, call, errors, error };
    // What the value about to come is, by its key, in the root, in a call's element and in an error
    // entry.
    enum class RootSlot { response, errors, other };
    enum class CallSlot { id, offset, friends, other };
    enum class ErrorSlot { method, code, message, other };

    // The element of `response` being read: what it names, and its result.
    struct Element {
        std::optional<std::int64_t> id;
        std::optional<std::int64_t> offset;
        bool has_friends = false;
        bool failed = false;  // its `friends` is false
        std::int64_t count = 0;
        bool has_id_key = false;
        bool has_offset_key = false;
    };

    // Whether keys and texts here must be put together (not inside a container passed over).
    [[nodiscard]] bool reading() const { return in_list_ ? !list_.passing() : passing_ == 0; }

    bool whole_key(std::string_view key) { return in_list_ ? list_.key(key) : take_key(key); }

    bool whole_text(std::string_view text) {
        if (in_list_) {
            return list_.text(text);
        }
        if (places_.empty() || places_.back() != Place::error) {
            return other_member_scalar();
        }
        if (error_slot_ == ErrorSlot::method) {
            reading_.errors.back().friends_get = text == "friends.get";
            return true;
        }
        if (error_slot_ == ErrorSlot::message) {
            reading_.errors.back().message = printable_capped(text);
            return true;
        }
        return error_slot_ == ErrorSlot::other;  // an error code is not a text
    }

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

    // An object in a call's element: its list, or another member passed over.
    bool begin_list(json::error_code& ec) {
        if (call_slot_ == CallSlot::other) {
            return pass(ec);
        }
        if (call_slot_ != CallSlot::friends) {
            return give_up(ec);
        }
        records_ = TUsers();
        list_.begin(records_, most_reserved_per_call);
        in_list_ = true;
        return true;
    }

    // The element just ended: its list given to its call, under the name it must bear. A list that
    // names another member's, or none, fails its call unseen.
    bool end_element() {
        if (!element_.id || !element_.offset || !element_.has_friends) {
            return false;
        }
        const std::size_t call = answered_++;
        reading_.streamed_calls = answered_;
        if (element_.failed) {
            // A false takes its execute_errors entry even under another name, which then gives it to
            // no call (its call has failed already): the falses after it keep their own.
            reading_.failed_calls.push_back(call);
        }
        if (auto fault = naming_fault(ListName{*element_.id, *element_.offset}, reading_.calls[call])) {
            records_ = TUsers();
            reading_.fail(call, std::move(*fault));
            return true;
        }
        if (element_.failed) {
            return true;
        }
        // Handed over as soon as it is read, so that a batch's lists are never all held at once.
        CallResult result;
        result.page.count = read_integer(json::value(element_.count));
        result.page.friends.swap(records_);
        reading_.give(call, result);
        records_ = TUsers();
        return true;
    }

    // A scalar outside the lists: fine inside anything passed over, as any other member of the root,
    // of a call's element and of an error entry; a fault anywhere else.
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
            case Place::call:
                return call_slot_ == CallSlot::other;
            case Place::error:
                return error_slot_ == ErrorSlot::other;
            default:
                return false;
        }
    }

    bool other_scalar(json::error_code& ec) {
        return (in_list_ ? list_.other_scalar() : other_member_scalar()) || give_up(ec);
    }

    // Keys of the root, of a call's element and of an error entry; each that the reader needs at
    // most once.
    bool take_key(std::string_view key) {
        switch (places_.back()) {
            case Place::root:
                root_slot_ = RootSlot::other;
                return claim(key == "response", response_seen_, root_slot_, RootSlot::response) &&
                       claim(key == "execute_errors", errors_seen_, root_slot_, RootSlot::errors);
            case Place::call:
                call_slot_ = CallSlot::other;
                return claim(key == "id", element_.has_id_key, call_slot_, CallSlot::id) &&
                       claim(key == "offset", element_.has_offset_key, call_slot_, CallSlot::offset) &&
                       claim(key == "friends", element_.has_friends, call_slot_, CallSlot::friends);
            default:
                return take_error_key(key);
        }
    }

    // Only the root, the calls' elements and the error entries are objects here. A member's value
    // comes right after its key, so a member already read is one that comes twice.
    bool take_error_key(std::string_view key) {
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

    ExecuteReading& reading_;
    FriendListEvents list_;
    TUsers records_;  // the list being read
    bool in_list_ = false;
    Element element_;
    std::size_t answered_ = 0;  // elements of `response` read so far
    std::vector<Place> places_;
    std::size_t passing_ = 0;  // depth inside a container the reader passes over
    RootSlot root_slot_ = RootSlot::other;
    CallSlot call_slot_ = CallSlot::other;
    ErrorSlot error_slot_ = ErrorSlot::other;
    bool response_seen_ = false;
    bool errors_seen_ = false;
};

// Counts the root's members named `response`, passing over everything else.
class ResponseCounter : public ReplyStreamHandler<ResponseCounter> {
  public:
    static bool on_document_end(json::error_code& /*ec*/) { return true; }
    bool on_object_begin(json::error_code& /*ec*/) { return ++depth_ > 0; }
    bool on_object_end(std::size_t /*size*/, json::error_code& /*ec*/) { return --depth_ >= 0; }
    bool on_array_begin(json::error_code& /*ec*/) { return ++depth_ > 0; }
    bool on_array_end(std::size_t /*size*/, json::error_code& /*ec*/) { return --depth_ >= 0; }
    static bool on_int64(std::int64_t /*value*/, json::string_view /*text*/, json::error_code& /*ec*/) {
        return true;
    }
    static bool on_uint64(std::uint64_t /*value*/, json::string_view /*text*/, json::error_code& /*ec*/) {
        return true;
    }
    static bool on_double(double /*value*/, json::string_view /*text*/, json::error_code& /*ec*/) {
        return true;
    }
    static bool on_bool(bool /*value*/, json::error_code& /*ec*/) { return true; }
    static bool on_null(json::error_code& /*ec*/) { return true; }

    [[nodiscard]] std::size_t responses() const { return responses_; }

  private:
    friend class ReplyStreamHandler<ResponseCounter>;

    [[nodiscard]] bool reading() const { return depth_ == 1; }
    bool whole_key(std::string_view key) {
        responses_ += key == "response" ? 1 : 0;
        return true;
    }
    static bool whole_text(std::string_view /*text*/) { return true; }

    std::ptrdiff_t depth_ = 0;
    std::size_t responses_ = 0;
};

}  // namespace

bool has_one_response(std::string_view text) {
    json::basic_parser<ResponseCounter> parser(stream_parse_options());
    return parse_whole(parser, text) && parser.handler().responses() == 1;
}

std::optional<std::string> naming_fault(const std::optional<ListName>& named, const FriendsCall& asked) {
    if (!named) {
        return unnamed_list(asked);
    }
    if (named->id != asked.user_id || named->offset != asked.offset) {
        return another_list(named->id, named->offset, asked);
    }
    return std::nullopt;
}

void keep_entry_if_needed(ExecuteReading& reading) {
    const std::size_t kept = reading.errors.size() - 1;  // all of friends.get
    if (!reading.errors.back().friends_get.value_or(false) || kept >= reading.given.size()) {
        reading.errors.pop_back();
    }
}

bool stream_usual_execute_reply(std::string_view text, ExecuteReading& reading) {
    json::basic_parser<ExecuteStreamHandler> parser(stream_parse_options(), reading);
    return parse_whole(parser, text);
}

}  // namespace vkf
