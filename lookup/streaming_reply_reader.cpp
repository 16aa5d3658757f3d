#include "lookup/streaming_reply_reader.h"

#include "friends/friend_builder.h"
#include "lookup/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace vkf {
namespace {

namespace json = boost::json;

// What the value about to come is to the reader.
enum class Slot { root, response, count, items, element, id, first_name, last_name, other };

// The containers the reader is inside, outermost first (all others are passed over).
enum class Level { root, response, items, element };

// The parser's handler. Any event the usual shape does not allow makes it give up: it returns
// false with an error set, which stops the parser at once.
class UsualReplyHandler {
  public:
    // Boost's handler interface asks each handler for its own limits by these names; the reply's
    // size is capped before it gets here, so the handler sets none of its own.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    static bool on_document_begin(json::error_code& /*ec*/) { return true; }
    bool on_document_end(json::error_code& ec) const { return (has_count_ && has_items_) || give_up(ec); }

    bool on_object_begin(json::error_code& ec) {
        if (passing_ > 0) {
            ++passing_;
            return true;
        }
        switch (next()) {
            case Slot::root:
                return enter(Level::root);
            case Slot::response:
                return enter(Level::response);
            case Slot::element:
                has_id_ = has_first_ = has_last_ = false;
                return enter(Level::element);
            case Slot::other:
                ++passing_;
                return true;
            default:
                return give_up(ec);
        }
    }

    bool on_object_end(std::size_t /*size*/, json::error_code& ec) {
        if (passing_ > 0) {
            --passing_;
            return true;
        }
        const Level left = levels_.back();
        levels_.pop_back();
        return left != Level::element || add_record() || give_up(ec);
    }

    bool on_array_begin(json::error_code& ec) {
        if (passing_ > 0) {
            ++passing_;
            return true;
        }
        switch (next()) {
            case Slot::items:
                has_items_ = true;
                if (has_count_ && count_ >= 0) {
                    records_.reserve(std::min(static_cast<std::size_t>(count_), max_reserved_records));
                }
                return enter(Level::items);
            case Slot::other:
                ++passing_;
                return true;
            default:
                return give_up(ec);
        }
    }

    bool on_array_end(std::size_t /*size*/, json::error_code& /*ec*/) {
        if (passing_ > 0) {
            --passing_;
        } else {
            levels_.pop_back();
        }
        return true;
    }

    bool on_key_part(json::string_view part, std::size_t /*size*/, json::error_code& /*ec*/) {
        if (passing_ == 0) {
            key_.append(part.data(), part.size());
        }
        return true;
    }

    bool on_key(json::string_view part, std::size_t size, json::error_code& ec) {
        if (passing_ > 0) {
            return true;
        }
        std::string_view key(part.data(), part.size());
        if (size != part.size()) {  // it came in pieces
            key_.append(part.data(), part.size());
            key = key_;
        }
        const bool ok = take_key(key);
        key_.clear();
        return ok || give_up(ec);
    }

    bool on_string_part(json::string_view part, std::size_t /*size*/, json::error_code& /*ec*/) {
        if (passing_ == 0) {
            text_.append(part.data(), part.size());
        }
        return true;
    }

    bool on_string(json::string_view part, std::size_t size, json::error_code& ec) {
        if (passing_ > 0) {
            return true;
        }
        std::string_view text(part.data(), part.size());
        if (size != part.size()) {
            text_.append(part.data(), part.size());
            text = text_;
        }
        bool ok = true;
        switch (next()) {
            case Slot::first_name:
                first_name_.assign(text);
                break;
            case Slot::last_name:
                last_name_.assign(text);
                break;
            case Slot::other:
                break;
            default:
                ok = false;
        }
        text_.clear();
        return ok || give_up(ec);
    }

    static bool on_number_part(json::string_view /*part*/, json::error_code& /*ec*/) { return true; }

    bool on_int64(std::int64_t value, json::string_view /*text*/, json::error_code& ec) {
        if (passing_ > 0) {
            return true;
        }
        switch (next()) {
            case Slot::count:
                count_ = value;
                return true;
            case Slot::id:
                id_ = value;
                return true;
            case Slot::other:
                return true;
            default:
                return give_up(ec);
        }
    }

    // Numbers past the signed 64-bit range, reals, true, false and null are read by the document
    // (and for the members used here, most are faults whose message it words).
    bool on_uint64(std::uint64_t /*value*/, json::string_view /*text*/, json::error_code& ec) {
        return other_scalar(ec);
    }
    bool on_double(double /*value*/, json::string_view /*text*/, json::error_code& ec) {
        return other_scalar(ec);
    }
    bool on_bool(bool /*value*/, json::error_code& ec) { return other_scalar(ec); }
    bool on_null(json::error_code& ec) { return other_scalar(ec); }

    static bool on_comment_part(json::string_view /*part*/, json::error_code& ec) { return give_up(ec); }
    static bool on_comment(json::string_view /*text*/, json::error_code& ec) { return give_up(ec); }

    [[nodiscard]] std::int64_t count() const { return count_; }
    TUsers& records() { return records_; }

  private:
    // The slot of the value that comes now: set by its key inside an object, and always an
    // element inside the items.
    [[nodiscard]] Slot next() const {
        if (levels_.empty()) {
            return root_seen_ ? Slot::other : Slot::root;
        }
        return levels_.back() == Level::items ? Slot::element : slot_;
    }

    bool enter(Level level) {
        if (level == Level::root) {
            root_seen_ = true;
        }
        levels_.push_back(level);
        return true;
    }

    bool other_scalar(json::error_code& ec) { return passing_ > 0 || next() == Slot::other || give_up(ec); }

    // Picks the slot for the value after `key`; false when a member the reader needs comes twice.
    bool take_key(std::string_view key) {
        slot_ = Slot::other;
        switch (levels_.back()) {
            case Level::root:
                return claim(key == "response", response_seen_, Slot::response);
            case Level::response:
                return claim(key == "count", has_count_, Slot::count) &&
                       claim(key == "items", has_items_, Slot::items);
            case Level::element:
                return claim(key == "id", has_id_, Slot::id) &&
                       claim(key == "first_name", has_first_, Slot::first_name) &&
                       claim(key == "last_name", has_last_, Slot::last_name);
            case Level::items:
                break;
        }
        return true;
    }

    // When `matches`, the member must not have come before; it is marked as come.
    bool claim(bool matches, bool& seen, Slot slot) {
        if (!matches) {
            return true;
        }
        if (seen) {
            return false;
        }
        seen = true;
        slot_ = slot;
        return true;
    }

    // The element just ended: a record when it had all three members.
    bool add_record() {
        if (!(has_id_ && has_first_ && has_last_)) {
            return false;
        }
        records_.push_back(make_friend(id_, first_name_, last_name_));
        return true;
    }

    static bool give_up(json::error_code& ec) {
        ec = json::error::exception;
        return false;
    }

    std::vector<Level> levels_;  // never more than the four the shape has
    std::size_t passing_ = 0;    // depth inside a container the reader passes over
    Slot slot_ = Slot::other;
    bool root_seen_ = false;
    bool response_seen_ = false;
    bool has_count_ = false;
    bool has_items_ = false;
    bool has_id_ = false;
    bool has_first_ = false;
    bool has_last_ = false;
    std::int64_t count_ = 0;
    std::int64_t id_ = 0;
    std::string first_name_;
    std::string last_name_;
    std::string key_;  // a key or a text that came in pieces
    std::string text_;
    TUsers records_;
};

}  // namespace

bool stream_usual_friends_reply(std::string_view text, TUsers& users, const ShowCount& show_count) {
    json::parse_options options;
    options.max_depth = max_json_nesting;
    json::basic_parser<UsualReplyHandler> parser(options);
    json::error_code ec;
    parser.write_some(false, text.data(), text.size(), ec);
    if (ec || !parser.done()) {
        return false;
    }
    UsualReplyHandler& reply = parser.handler();
    // The count read as the document's reader reads it, shown before any record is added.
    show_count(count_caption(read_integer(json::value(reply.count()))));
    if (users.empty()) {
        users.swap(reply.records());
    } else {
        users.insert(users.end(), std::make_move_iterator(reply.records().begin()),
                     std::make_move_iterator(reply.records().end()));
    }
    return true;
}

}  // namespace vkf
