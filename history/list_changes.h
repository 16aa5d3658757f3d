#pragma once
// What a member's new list changes in the history, as a plain value: made by list_changes from
// what the history holds of the member and the list, without a database; each engine's ListWriter
// writes it.
#include "friends/friend_record.h"
#include "history/person_name.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vkf {

inline constexpr std::string_view active_state = "active";

struct Friend {
    std::int64_t id = 0;
    PersonName name;
    std::string_view state = active_state;  // active, deleted or banned
};

// A member's list as read, to be recorded.
struct NewList {
    std::int64_t member = 0;
    std::int64_t read_at = 0;  // the second it was read
    std::int64_t count = 0;    // the service's count
    std::int64_t items = 0;    // lines of the list
    std::vector<Friend> friends;
    std::unordered_map<std::int64_t, std::size_t> place;  // each friend's place in `friends`, by id
};

// The list by friend id, each friend once: a friend the reply lists twice keeps its first place.
// The list refers to `users`' names, which must outlive it. Throws, naming the history `name`,
// for an id that is not a number.
NewList new_list(std::int64_t member, std::int64_t read_at, std::int64_t count, const TUsers& users,
                 const std::string& name);

// The member's latest snapshot.
struct LatestSnapshot {
    std::int64_t first_read = 0;
    std::int64_t last_read = 0;
    std::int64_t count = 0;
    std::int64_t items = 0;
    bool any_state = false;  // some friend of the member was ever recorded deleted or banned
};

// A friend on the latest list.
struct Listed {
    std::int64_t seen = 0;
    std::string state;  // as last recorded before the new list's second
};

// How the history holds a person of the new list.
enum class PersonOnRecord : unsigned char { unknown, same_name, other_name };

// What the history holds of a member and of the people on its new list, against which the list is
// compared. What only some lists need is read only for them.
struct MemberOnRecord {
    std::optional<LatestSnapshot> latest;
    std::unordered_map<std::int64_t, Listed> listed;  // the friends on the latest list
    std::vector<PersonOnRecord> people;               // by the new list's place
    // Where some friend was ever deleted or banned and the new list brings friends not on the latest
    // one: the state each friend of the member was last recorded in before the new list's second.
    std::unordered_map<std::int64_t, std::string> states_before;
    // Where the latest snapshot is from the new list's own second (it is replaced): the friends it
    // found gone, and whether it was the member's first.
    std::vector<std::int64_t> gone_this_second;
    bool latest_is_first = false;
};

// A list read before the member's latest recorded one (two runs at once, a clock set back) is left
// out: the newer one stands.
bool left_out(const MemberOnRecord& recorded, const NewList& list);

// Whether the list differs from the latest one recorded: its count, its length, a friend new to it
// or gone from it, a friend's state. A name alone is no change to the list.
bool differs(const MemberOnRecord& recorded, const NewList& list);

// Where the list differs: whether some friend on it is not on the latest list.
bool brings_friends(const MemberOnRecord& recorded, const NewList& list);

struct StateChange {
    std::int64_t friend_id = 0;
    std::string_view state;
    bool was_listed = false;  // the friend was on the list before, so that the state changed there
};

struct GoneFriend {
    std::int64_t seen = 0;  // the friendship's first seen
    std::int64_t friend_id = 0;
};

struct ListChanges {
    enum class Snapshot {
        read_again,  // the list is unchanged: the latest snapshot's last read moves to now
        added,       // a snapshot from now
        replaced,    // the latest snapshot, from this same second, replaced; its states forgotten
    };
    std::int64_t member = 0;
    std::int64_t read_at = 0;
    Snapshot snapshot = Snapshot::added;
    std::int64_t latest_first_read = 0;  // read_again: the snapshot read again
    std::int64_t count = 0;
    std::int64_t items = 0;
    bool from_start = false;  // the friends first seen now are the member's first list

    std::vector<const Friend*> new_people;  // people the history does not know yet, by ascending id
    std::vector<const Friend*> renamed;     // people it knows by another name, by ascending id
    std::vector<StateChange> states;
    std::vector<std::int64_t> seen;         // friends first seen now
    std::vector<GoneFriend> gone;           // friendships first seen gone now, by ascending friend id
    std::vector<std::int64_t> back;         // friendships the replaced snapshot ended, open again
    std::vector<std::int64_t> never_there;  // friendships the replaced snapshot began, removed

    // The rows of the many-row kinds: people, names, states, friendships seen and gone.
    [[nodiscard]] std::size_t rows() const {
        return new_people.size() + renamed.size() + states.size() + seen.size() + gone.size();
    }
};

// What `list` changes against what the history holds of its member; not for a list left out. The
// value refers to `list`'s friends.
ListChanges list_changes(const MemberOnRecord& recorded, const NewList& list);

}  // namespace vkf
