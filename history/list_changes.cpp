#include "history/list_changes.h"

#include "friends/friend_builder.h"
#include "friends/id_number.h"
#include "history/history_database.h"

#include <algorithm>
#include <unordered_set>

namespace vkf {

NewList new_list(std::int64_t member, std::int64_t read_at, std::int64_t count, const TUsers& users,
                 const std::string& name) {
    NewList list{member, read_at, count, static_cast<std::int64_t>(users.size()), {}, {}};
    list.friends.reserve(users.size());
    list.place.reserve(users.size());
    for (const TUser& user : users) {
        const auto id = id_number(user.Id);
        if (!id) {
            throw DatabaseError("The history \"" + name + "\" cannot record the friend id \"" + user.Id +
                                "\".");
        }
        if (list.place.emplace(*id, list.friends.size()).second) {
            list.friends.push_back(
                {*id, PersonName{first_name_of(user), last_name_of(user)},
                 user.Deactivated.empty() ? active_state : std::string_view(user.Deactivated)});
        }
    }
    return list;
}

bool left_out(const MemberOnRecord& recorded, const NewList& list) {
    return recorded.latest && list.read_at < recorded.latest->last_read;
}

bool differs(const MemberOnRecord& recorded, const NewList& list) {
    const std::optional<LatestSnapshot>& latest = recorded.latest;
    if (!latest || latest->count != list.count || latest->items != list.items ||
        recorded.listed.size() != list.friends.size()) {
        return true;
    }
    return std::ranges::any_of(list.friends, [&recorded](const Friend& f) {
        const auto found = recorded.listed.find(f.id);
        return found == recorded.listed.end() || found->second.state != f.state;
    });
}

bool brings_friends(const MemberOnRecord& recorded, const NewList& list) {
    return std::ranges::any_of(list.friends,
                               [&recorded](const Friend& f) { return !recorded.listed.contains(f.id); });
}

namespace {

// The people new to the history, and those it knows by another name. A name given while the
// account is deleted or banned is not the person's (DELETED, or blank): the last one it had in use
// stays. Both in the order of their ids: two runs writing the same people lock them in one order.
void compare_people(const MemberOnRecord& recorded, const NewList& list, ListChanges& changes) {
    for (std::size_t i = 0; i < list.friends.size(); ++i) {
        const Friend& f = list.friends[i];
        const PersonOnRecord on_record = recorded.people.at(i);
        if (on_record == PersonOnRecord::unknown) {
            changes.new_people.push_back(&f);
        } else if (on_record == PersonOnRecord::other_name && f.state == active_state) {
            changes.renamed.push_back(&f);
        }
    }
    const auto by_id = [](const Friend* f) { return f->id; };
    std::ranges::sort(changes.new_people, {}, by_id);
    std::ranges::sort(changes.renamed, {}, by_id);
}

// The new snapshot, or the latest one replaced when it is from the same second (when that was the
// member's first list, so is this one).
void snapshot_of(const MemberOnRecord& recorded, const NewList& list, ListChanges& changes) {
    if (!recorded.latest) {
        changes.snapshot = ListChanges::Snapshot::added;
        changes.from_start = true;
    } else if (recorded.latest->first_read != list.read_at) {
        changes.snapshot = ListChanges::Snapshot::added;
    } else {
        changes.snapshot = ListChanges::Snapshot::replaced;
        changes.from_start = recorded.latest_is_first;
    }
}

std::string_view state_before(const MemberOnRecord& recorded, std::int64_t friend_id) {
    const auto found = recorded.states_before.find(friend_id);
    return found == recorded.states_before.end() ? active_state : std::string_view(found->second);
}

// The friends on the list: new to it (or, where the latest snapshot is replaced, back on it after
// that snapshot found them gone), and each friend's state where it differs from the one recorded
// before it.
void compare_friends(const MemberOnRecord& recorded, const NewList& list, ListChanges& changes) {
    const bool replaced = changes.snapshot == ListChanges::Snapshot::replaced;
    const std::unordered_set<std::int64_t> gone_this_second(recorded.gone_this_second.begin(),
                                                            recorded.gone_this_second.end());
    for (const Friend& f : list.friends) {
        const auto found = recorded.listed.find(f.id);
        if (found != recorded.listed.end()) {
            if (f.state != found->second.state) {
                changes.states.push_back({f.id, f.state, found->second.seen < list.read_at});
            }
            continue;
        }
        if (f.state != state_before(recorded, f.id)) {
            changes.states.push_back({f.id, f.state, false});
        }
        if (replaced && gone_this_second.contains(f.id)) {
            changes.back.push_back(f.id);
        } else {
            changes.seen.push_back(f.id);
        }
    }
}

// The friends on the latest list and not on this one: gone now, or, first seen by the snapshot
// this one replaces, never there.
void compare_gone(const MemberOnRecord& recorded, const NewList& list, ListChanges& changes) {
    for (const auto& [id, was] : recorded.listed) {
        if (list.place.contains(id)) {
            continue;
        }
        if (was.seen == list.read_at) {
            changes.never_there.push_back(id);
        } else {
            changes.gone.push_back({was.seen, id});
        }
    }
    std::ranges::sort(changes.gone, {}, &GoneFriend::friend_id);
    std::ranges::sort(changes.never_there);
}

}  // namespace

ListChanges list_changes(const MemberOnRecord& recorded, const NewList& list) {
    ListChanges changes;
    changes.member = list.member;
    changes.read_at = list.read_at;
    changes.count = list.count;
    changes.items = list.items;
    compare_people(recorded, list, changes);
    if (!differs(recorded, list)) {
        changes.snapshot = ListChanges::Snapshot::read_again;
        changes.latest_first_read = recorded.latest->first_read;
        return changes;
    }
    snapshot_of(recorded, list, changes);
    compare_friends(recorded, list, changes);
    compare_gone(recorded, list, changes);
    return changes;
}

}  // namespace vkf
