#include "lookup/streaming_reply_reader.h"

#include "friends/friend_builder.h"
#include "lookup/friend_list_events.h"
#include "lookup/json_reader.h"
#include "lookup/reply_stream_handler.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

namespace vkf {
namespace {

namespace json = boost::json;

// The parser's handler for a whole friends.get reply: the root object, whose `response` is read
// by FriendListEvents and whose other members are passed over. Any event the usual shape does not
// allow makes it give up: it returns false with an error set, which stops the parser at once.
class FriendsGetStreamHandler : public ReplyStreamHandler<FriendsGetStreamHandler> {
  public:
    bool on_document_end(json::error_code& ec) const { return response_read_ || give_up(ec); }

    bool on_object_begin(json::error_code& ec) {
        if (in_list_) {
            return list_.object_begin() || give_up(ec);
        }
        if (passing_ > 0 || (root_seen_ && slot_ == Slot::other)) {
            ++passing_;
            return true;
        }
        if (!root_seen_) {
            root_seen_ = true;
            return true;
        }
        list_.begin(records_, max_reserved_records);
        in_list_ = true;
        return true;
    }

    bool on_object_end(std::size_t /*size*/, json::error_code& ec) {
        if (in_list_) {
            const bool ok = list_.object_end();
            if (list_.ended()) {
                in_list_ = false;
                response_read_ = ok;
            }
            return ok || give_up(ec);
        }
        if (passing_ > 0) {
            --passing_;
        }
        return true;
    }

    bool on_array_begin(json::error_code& ec) {
        if (in_list_) {
            return list_.array_begin() || give_up(ec);
        }
        if (passing_ > 0 || (root_seen_ && slot_ == Slot::other)) {
            ++passing_;
            return true;
        }
        return give_up(ec);
    }

    bool on_array_end(std::size_t /*size*/, json::error_code& /*ec*/) {
        if (in_list_) {
            return list_.array_end();
        }
        --passing_;
        return true;
    }

    bool on_int64(std::int64_t value, json::string_view /*text*/, json::error_code& ec) {
        return (in_list_ ? list_.integer(value) : root_member_scalar()) || give_up(ec);
    }
    bool on_uint64(std::uint64_t /*value*/, json::string_view /*text*/, json::error_code& ec) {
        return other_scalar(ec);
    }
    bool on_double(double /*value*/, json::string_view /*text*/, json::error_code& ec) {
        return other_scalar(ec);
    }
    bool on_bool(bool /*value*/, json::error_code& ec) { return other_scalar(ec); }
    bool on_null(json::error_code& ec) { return other_scalar(ec); }

    [[nodiscard]] std::int64_t count() const { return list_.count(); }
    TUsers& records() { return records_; }

  private:
    friend class ReplyStreamHandler<FriendsGetStreamHandler>;

    // What the root's member about to come is to the reader.
    enum class Slot { response, other };

    // Whether keys and texts here must be put together (not inside a container passed over).
    [[nodiscard]] bool reading() const { return in_list_ ? !list_.passing() : passing_ == 0; }

    bool whole_key(std::string_view key) { return in_list_ ? list_.key(key) : take_key(key); }
    bool whole_text(std::string_view text) { return in_list_ ? list_.text(text) : root_member_scalar(); }

    // A scalar outside the list: fine inside anything passed over and as any other root member;
    // not as the root, nor as the response.
    [[nodiscard]] bool root_member_scalar() const {
        return passing_ > 0 || (root_seen_ && slot_ == Slot::other);
    }

    bool other_scalar(json::error_code& ec) {
        return (in_list_ ? list_.other_scalar() : root_member_scalar()) || give_up(ec);
    }

    // The root's keys: `response` at most once.
    bool take_key(std::string_view key) {
        slot_ = Slot::other;
        if (key != "response") {
            return true;
        }
        if (response_seen_) {
            return false;
        }
        response_seen_ = true;
        slot_ = Slot::response;
        return true;
    }

    FriendListEvents list_;
    bool in_list_ = false;
    std::size_t passing_ = 0;  // depth inside a container the reader passes over
    Slot slot_ = Slot::other;
    bool root_seen_ = false;
    bool response_seen_ = false;
    bool response_read_ = false;
    TUsers records_;
};

// The count and the records of a text of the usual shape, or nothing.
std::optional<std::int32_t> read_usual_text(std::string_view text, TUsers& records) {
    json::basic_parser<FriendsGetStreamHandler> parser(stream_parse_options());
    if (!parse_whole(parser, text)) {
        return std::nullopt;
    }
    FriendsGetStreamHandler& reply = parser.handler();
    records.swap(reply.records());
    // The count read as the document's reader reads it.
    return read_integer(json::value(reply.count()));
}

// The same for a reply: the parser refuses half of a UTF-16 pair in a name, so a reply that has one
// is read again with U+FFFD in its place, as the document's reader reads it.
std::optional<std::int32_t> read_usual_reply(std::string_view text, TUsers& records) {
    if (const std::optional<std::int32_t> count = read_usual_text(text, records)) {
        return count;
    }
    if (const std::optional<std::string> mended = with_lone_surrogates_mended(text)) {
        return read_usual_text(*mended, records);
    }
    return std::nullopt;
}

void append_records(TUsers& records, TUsers& users) {
    if (users.empty()) {
        users.swap(records);
    } else {
        users.insert(users.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
    }
}

}  // namespace

bool stream_usual_friends_reply(std::string_view text, TUsers& users, const TakeCount& take_count) {
    TUsers records;
    const std::optional<std::int32_t> count = read_usual_reply(text, records);
    if (!count) {
        return false;
    }
    // The count is handed over before any record is added.
    take_count(*count);
    append_records(records, users);
    return true;
}

std::optional<std::int32_t> stream_usual_friends_list(std::string_view text, TUsers& users) {
    TUsers records;
    const std::optional<std::int32_t> count = read_usual_reply(text, records);
    if (count) {
        append_records(records, users);
    }
    return count;
}

}  // namespace vkf
