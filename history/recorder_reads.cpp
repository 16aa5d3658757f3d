#include "history/recorder_reads.h"

#include <algorithm>

namespace vkf {

RecorderReads::RecorderReads(const Database& db)
    : sql_(db.sql()),
      latest_(db, recorder_sql::latest_snapshot),
      listed_(db, recorder_sql::listed_friends),
      people_(db.prepare(db.sql().people_among, Runs::repeatedly)),
      states_before_(db, recorder_sql::states_before),
      gone_at_(db, recorder_sql::gone_at),
      snapshot_count_(db, recorder_sql::snapshot_count) {}

namespace {

// The latest snapshot, its statement sent.
std::optional<LatestSnapshot> latest_snapshot(Statement& statement) {
    const ResetOnExit reset_after(statement);
    std::optional<LatestSnapshot> found;
    if (statement.step()) {
        found = LatestSnapshot{statement.integer(0), statement.integer(1), statement.integer(2),
                               statement.integer(3), statement.integer(4) != 0};
    }
    return found;
}

// The friends on the member's latest list, their statement sent.
std::unordered_map<std::int64_t, Listed> listed_now(Statement& statement) {
    std::unordered_map<std::int64_t, Listed> listed;
    while (statement.step()) {
        listed.emplace(statement.integer(0),
                       Listed{statement.integer(1), statement.is_null(2) ? std::string(active_state)
                                                                         : std::string(statement.text(2))});
    }
    return listed;
}

// The list's ids in ascending order, as an index is searched (a server sorts them otherwise).
std::string people_ids(const NewList& list, const HistorySql& sql) {
    std::vector<std::int64_t> ids;
    ids.reserve(list.friends.size());
    for (const Friend& f : list.friends) {
        ids.push_back(f.id);
    }
    std::ranges::sort(ids);
    return sql.people_ids(ids);
}

// How the history holds each person of the list, their statement sent. The names are compared as
// they are read, none kept.
std::vector<PersonOnRecord> people_on_record(Statement& statement, const NewList& list) {
    std::vector<PersonOnRecord> people(list.friends.size(), PersonOnRecord::unknown);
    while (statement.step()) {
        const auto found = list.place.find(statement.integer(0));
        if (found == list.place.end()) {
            continue;
        }
        const Friend& f = list.friends[found->second];
        const bool same = statement.text(1) == f.name.first && statement.text(2) == f.name.last;
        people[found->second] = same ? PersonOnRecord::same_name : PersonOnRecord::other_name;
    }
    return people;
}

}  // namespace

MemberOnRecord RecorderReads::read(const NewList& list) {
    const ResetOnExit reset_listed(listed_.statement());
    const ResetOnExit reset_people(people_);
    latest_.with({list.member}).send();
    listed_.with({list.member, list.read_at}).send();
    people_.bind(1, people_ids(list, sql_)).send();
    MemberOnRecord recorded;
    recorded.latest = latest_snapshot(latest_.statement());
    if (left_out(recorded, list)) {
        return recorded;
    }
    if (recorded.latest) {
        recorded.listed = listed_now(listed_.statement());
    }
    recorded.people = people_on_record(people_, list);
    read_what_some_lists_need(list, recorded);
    return recorded;
}

// The states before the list's second, where some friend was ever deleted or banned and the list
// brings friends; the friendships gone at its second and whether it was the member's first, where
// the list replaces a snapshot of its own second.
void RecorderReads::read_what_some_lists_need(const NewList& list, MemberOnRecord& recorded) {
    const std::optional<LatestSnapshot>& latest = recorded.latest;
    const bool states = latest && latest->any_state && brings_friends(recorded, list);
    const bool replaced = latest && latest->first_read == list.read_at && differs(recorded, list);
    if (!states && !replaced) {
        return;
    }
    const ResetOnExit reset_states(states_before_.statement());
    const ResetOnExit reset_gone(gone_at_.statement());
    const ResetOnExit reset_count(snapshot_count_.statement());
    if (states) {
        states_before_.with({list.member, list.read_at}).send();
    }
    if (replaced) {
        gone_at_.with({list.member, list.read_at}).send();
        snapshot_count_.with({list.member}).send();
    }
    for (Statement& found = states_before_.statement(); states && found.step();) {
        recorded.states_before.insert_or_assign(found.integer(0), std::string(found.text(1)));
    }
    for (Statement& found = gone_at_.statement(); replaced && found.step();) {
        recorded.gone_this_second.push_back(found.integer(0));
    }
    recorded.latest_is_first =
        replaced && snapshot_count_.statement().step() && snapshot_count_.statement().integer(0) == 1;
}

}  // namespace vkf
