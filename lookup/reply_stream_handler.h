#pragma once
// What the streaming readers' parser handlers share: the limits Boost's handler interface asks for,
// the events every reader answers alike, and keys and texts put together from their pieces.
#include "lookup/friend_list_events.h"

#include <boost/json/basic_parser.hpp>
#include <boost/json/error.hpp>

#include <cstddef>
#include <string_view>

namespace vkf {

// Sets the error that stops the parser at once and returns false: the reply is not of the shape
// the reader takes, and goes to the document road instead.
bool give_up(boost::json::error_code& ec);

// The options every streaming reader parses with: nested no deeper than the document may be.
boost::json::parse_options stream_parse_options();

// Feeds the whole of `text` to `parser`; true when its handler took a complete document.
template <typename Handler>
bool parse_whole(boost::json::basic_parser<Handler>& parser, std::string_view text) {
    boost::json::error_code ec;
    parser.write_some(false, text.data(), text.size(), ec);
    return !ec && parser.done();
}

// The base of a reader's handler. `Handler` says by reading() whether keys and texts at the
// parser's place matter (not inside a container passed over), and is handed each whole by
// whole_key() and whole_text(), which return false to give up.
template <typename Handler>
class ReplyStreamHandler {
  public:
    // Boost's handler interface asks each handler for its own limits by these names; the reply's
    // size is capped before it gets here, so the handler sets none of its own.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    static bool on_document_begin(boost::json::error_code& /*ec*/) { return true; }
    static bool on_number_part(boost::json::string_view /*part*/, boost::json::error_code& /*ec*/) {
        return true;
    }
    static bool on_comment_part(boost::json::string_view /*part*/, boost::json::error_code& ec) {
        return give_up(ec);
    }
    static bool on_comment(boost::json::string_view /*text*/, boost::json::error_code& ec) {
        return give_up(ec);
    }

    bool on_key_part(boost::json::string_view part, std::size_t /*size*/, boost::json::error_code& /*ec*/) {
        if (handler().reading()) {
            key_.add(part);
        }
        return true;
    }

    bool on_key(boost::json::string_view part, std::size_t size, boost::json::error_code& ec) {
        if (!handler().reading()) {
            return true;
        }
        const bool ok = handler().whole_key(key_.finish(part, size));
        key_.clear();
        return ok || give_up(ec);
    }

    bool on_string_part(boost::json::string_view part, std::size_t /*size*/,
                        boost::json::error_code& /*ec*/) {
        if (handler().reading()) {
            text_.add(part);
        }
        return true;
    }

    bool on_string(boost::json::string_view part, std::size_t size, boost::json::error_code& ec) {
        if (!handler().reading()) {
            return true;
        }
        const bool ok = handler().whole_text(text_.finish(part, size));
        text_.clear();
        return ok || give_up(ec);
    }

  private:
    Handler& handler() { return static_cast<Handler&>(*this); }

    TextPieces key_;
    TextPieces text_;
};

}  // namespace vkf
