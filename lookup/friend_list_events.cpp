/*
 * Turns the parser events of one friend list into records as they arrive, with no document built
 * in between. A key event sets what the next value means, and the value event after it acts on
 * that; a stack of levels tells list, items array and element apart. Containers of no interest are
 * only counted in and out, which the events check first. begin() must come before any event, and
 * no event may follow the closing brace, since the level stack is then empty.
 */
#include "lookup/friend_list_events.h"

#include "friends/friend_builder.h"

#include <algorithm>

namespace vkf {

void FriendListEvents::begin(TUsers& records, std::size_t most_reserved) {
    records_ = &records;
    most_reserved_ = most_reserved;
    // The opening brace is already behind us, so the list's level goes in here; popping it at the
    // closing brace is what makes ended() true.
    levels_.assign(1, Level::list);
    passing_ = 0;
    slot_ = Slot::other;
    has_count_ = has_items_ = false;
    count_ = 0;
}

// The level decides first because slot_ goes stale inside the array: it still says items before
// the first element, and names the last element's final key before the next.
FriendListEvents::Slot FriendListEvents::next() const {
    // Inside the items every value is an element; elsewhere its key said what it is.
    return levels_.back() == Level::items ? Slot::element : slot_;
}

bool FriendListEvents::object_begin() {
    if (passing_ > 0) {
        // For an unused member such as {"a": [{}]} the depth goes 1, 2, 3 and back to 0, and only
        // then do events count again.
        ++passing_;
        return true;
    }
    switch (next()) {
        case Slot::element:
            has_id_ = has_first_ = has_last_ = has_deactivated_ = false;
            // This member is optional, so the previous friend's text would otherwise carry over.
            // The names can stay, as no record is made unless both came anew.
            deactivated_.clear();
            levels_.push_back(Level::element);
            return true;
        case Slot::other:
        case Slot::deactivated:
            ++passing_;
            return true;
        default:
            return false;
    }
}

bool FriendListEvents::object_end() {
    if (passing_ > 0) {
        --passing_;
        return true;
    }
    const Level left = levels_.back();
    levels_.pop_back();
    switch (left) {
        case Level::element:
            return add_record();
        case Level::list:
            return has_count_ && has_items_;
        case Level::items:
            break;
    }
    return false;
}

bool FriendListEvents::array_begin() {
    if (passing_ > 0) {
        ++passing_;
        return true;
    }
    switch (next()) {
        case Slot::items:
            // Helps only when the count precedes the items. A negative count must not reach the
            // cast, where it would become a huge size.
            if (has_count_ && count_ > 0) {
                records_->reserve(records_->size() +
                                  std::min(static_cast<std::size_t>(count_), most_reserved_));
            }
            levels_.push_back(Level::items);
            return true;
        case Slot::other:
        case Slot::deactivated:
            ++passing_;
            return true;
        default:
            return false;
    }
}

bool FriendListEvents::array_end() {
    if (passing_ > 0) {
        --passing_;
    } else {
        levels_.pop_back();
    }
    return true;
}

bool FriendListEvents::key(std::string_view key) {
    if (passing_ > 0) {
        return true;
    }
    // Without this reset, an unknown key would leave its value to the previous member's slot.
    slot_ = Slot::other;
    switch (levels_.back()) {
        case Level::list:
            // A claim that does not match returns true, so the chain runs on; only a repeated
            // member stops it.
            return claim(key == "count", has_count_, Slot::count) &&
                   claim(key == "items", has_items_, Slot::items);
        case Level::element:
            return claim(key == "id", has_id_, Slot::id) &&
                   claim(key == "first_name", has_first_, Slot::first_name) &&
                   claim(key == "last_name", has_last_, Slot::last_name) &&
                   claim(key == "deactivated", has_deactivated_, Slot::deactivated);
        case Level::items:
            break;
    }
    return true;
}

bool FriendListEvents::text(std::string_view text) {
    if (passing_ > 0) {
        return true;
    }
    switch (next()) {
        case Slot::first_name:
            first_name_.assign(text);
            return true;
        case Slot::last_name:
            last_name_.assign(text);
            return true;
        case Slot::deactivated:
            deactivated_.assign(text);
            return true;
        case Slot::other:
            return true;
        default:
            return false;
    }
}

bool FriendListEvents::integer(std::int64_t value) {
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
        case Slot::deactivated:  // a state the service never sends is no state
            return true;
        default:
            return false;
    }
}

bool FriendListEvents::other_scalar() {
    return passing_ > 0 || next() == Slot::other || next() == Slot::deactivated;
}

// When `matches`, the member must not have come before; it is marked as come.
bool FriendListEvents::claim(bool matches, bool& seen, Slot slot) {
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
bool FriendListEvents::add_record() {
    // The flags are set by keys, but a value of the wrong kind has already returned false, so here
    // each flag means a stored value.
    if (!(has_id_ && has_first_ && has_last_)) {
        return false;
    }
    set_friend_state(records_->emplace_back(make_friend(id_, first_name_, last_name_)), deactivated_);
    return true;
}

}  // namespace vkf
