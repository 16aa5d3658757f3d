#pragma once
// One friend list as a stream reader sees the parser go through it: the value of a friends.get
// reply's `response`, or one call's result in an execute reply. Both readers hand the events
// inside the list to this one class, so a list is read by the same rules wherever it stands.
#include "friends/friend_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// Reads {"count": <integer>, "items": [{"id": <integer>, "first_name": "<text>", "last_name":
// "<text>", ...}, ...], ...}, members in any order and any others anywhere, each of these at most
// once. Every event returns false when the list is not of that usual shape (a member absent,
// repeated or of another kind); the reader then gives the text to the document road, whose reader
// words the message.
class FriendListEvents {
  public:
    // The list's opening brace: its records are appended to `records`, which must outlive the list.
    // Room is made for the records the count announces, up to `most_reserved`, so that a count of
    // millions cannot make us reserve memory before the items show what they are.
    void begin(TUsers& records, std::size_t most_reserved);

    // Whether the list's closing brace has come (and the list is no longer being read).
    [[nodiscard]] bool ended() const { return levels_.empty(); }

    // Whether the parser is inside a container the list passes over, where keys and texts need not
    // even be put together.
    [[nodiscard]] bool passing() const { return passing_ > 0; }

    bool object_begin();
    bool object_end();
    bool array_begin();
    bool array_end();
    bool key(std::string_view key);
    bool text(std::string_view text);
    bool integer(std::int64_t value);
    // A number past the signed 64-bit range, a real, true, false or null: read by the document,
    // and for the members used here most are faults whose message it words.
    bool other_scalar();

    // The list's `count` as sent, once the list has ended.
    [[nodiscard]] std::int64_t count() const { return count_; }

  private:
    // What the value about to come is to the reader.
    enum class Slot { count, items, element, id, first_name, last_name, deactivated, other };
    // The containers of the list the reader is inside, outermost first.
    enum class Level { list, items, element };

    [[nodiscard]] Slot next() const;
    bool claim(bool matches, bool& seen, Slot slot);
    bool add_record();

    TUsers* records_ = nullptr;
    std::size_t most_reserved_ = 0;
    std::vector<Level> levels_;  // never more than three
    std::size_t passing_ = 0;    // depth inside a container the reader passes over
    Slot slot_ = Slot::other;
    bool has_count_ = false;
    bool has_items_ = false;
    bool has_id_ = false;
    bool has_first_ = false;
    bool has_last_ = false;
    bool has_deactivated_ = false;
    std::int64_t count_ = 0;
    std::int64_t id_ = 0;
    std::string first_name_;
    std::string last_name_;
    std::string deactivated_;
};

// A key or a string that the parser may hand over in pieces, made whole.
class TextPieces {
  public:
    void add(std::string_view piece) { buffer_.append(piece); }

    // The whole text, given its last piece and the size of all pieces together. Valid until clear().
    std::string_view finish(std::string_view last_piece, std::size_t size) {
        if (size == last_piece.size()) {  // it came in one piece
            return last_piece;
        }
        buffer_.append(last_piece);
        return buffer_;
    }

    void clear() { buffer_.clear(); }

  private:
    std::string buffer_;
};

}  // namespace vkf
