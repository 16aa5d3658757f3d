#include "history/history_recorder.h"

#include "friends/friend_builder.h"
#include "friends/id_number.h"
#include "history/history_file.h"
#include "history/history_reader.h"
#include "history/person_name.h"
#include "history/row_writer.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vkf {

// The recorder's statements, prepared once for all its lists.
struct RecorderStatements {
    // The member's latest list read with whether some friend of the member was ever recorded deleted
    // or banned: a statement less for each list, where each is a round trip to a server.
    explicit RecorderStatements(const Database& db)
        : latest_snapshot(db.prepare(
              "SELECT first_read, last_read, reported_count, items, "
              "CASE WHEN EXISTS (SELECT 1 FROM friend_state WHERE member_id = ?1) THEN 1 ELSE 0 END "
              "FROM snapshot "
              "WHERE member_id = ?1 ORDER BY first_read DESC LIMIT 1")),
          // Each friend with the state it was last recorded in before this second (none: active).
          // Where none of the member's friends was ever deleted or banned, asked once, no state is
          // looked up: for each friend it would cost more than the rest of the list.
          listed(db.prepare("SELECT f.friend_id, f.seen, "
                            "CASE WHEN EXISTS (SELECT 1 FROM friend_state WHERE member_id = ?1) THEN "
                            "(SELECT s.state FROM friend_state s WHERE s.member_id = f.member_id AND "
                            "s.friend_id = f.friend_id AND s.since < ?2 ORDER BY s.since DESC LIMIT 1) END "
                            "FROM friendship f WHERE f.member_id = ?1 AND f.gone IS NULL")),
          // The people of the new list the history knows, with the names it holds: the others are
          // new to it, and written without asking again.
          people(db.prepare(db.sql().people_among)),
          last_state(db.prepare(
              "SELECT state FROM friend_state WHERE member_id = ?1 AND friend_id = ?2 AND since < ?3 "
              "ORDER BY since DESC LIMIT 1")),
          add_snapshot(
              db.prepare("INSERT INTO snapshot (member_id, first_read, last_read, reported_count, items) "
                         "VALUES (?1, ?2, ?2, ?3, ?4)")),
          replace_snapshot(db.prepare("UPDATE snapshot SET last_read = ?3, reported_count = ?4, items = ?5 "
                                      "WHERE member_id = ?1 AND first_read = ?2")),
          read_again(
              db.prepare("UPDATE snapshot SET last_read = ?3 WHERE member_id = ?1 AND first_read = ?2")),
          name(db.prepare(db.sql().name_changed)),
          new_person(db.prepare(db.sql().person_new)),
          snapshots(db.prepare("SELECT count(*) FROM snapshot WHERE member_id = ?1")),
          seen(db.prepare(db.sql().friendship_seen)),
          back(db.prepare(
              "UPDATE friendship SET gone = NULL WHERE member_id = ?1 AND gone = ?2 AND friend_id = ?3")),
          gone(db.prepare(db.sql().friendship_gone)),
          never_there(
              db.prepare("DELETE FROM friendship WHERE member_id = ?1 AND seen = ?2 AND friend_id = ?3")),
          state(db.prepare(db.sql().state_changed)),
          forget_states(db.prepare("DELETE FROM friend_state WHERE member_id = ?1 AND since = ?2")) {}

    Statement latest_snapshot;
    Statement listed;
    Statement people;
    Statement last_state;
    Statement add_snapshot;
    Statement replace_snapshot;
    Statement read_again;
    Statement name;
    Statement new_person;
    Statement snapshots;
    Statement seen;
    Statement back;
    Statement gone;
    Statement never_there;
    Statement state;
    Statement forget_states;
};

namespace {

struct Snapshot {
    std::int64_t first_read = 0;
    std::int64_t last_read = 0;
    std::int64_t count = 0;
    std::int64_t items = 0;
    bool any_state = false;  // some friend of the member was ever recorded deleted or banned
};

constexpr std::string_view active = "active";

struct Listed {
    std::int64_t seen = 0;
    std::string state;  // as last recorded
};

struct Friend {
    std::int64_t id = 0;
    PersonName name;
    std::string_view state;  // active, deleted or banned
};

// A member's list as read, to be recorded.
struct NewList {
    std::int64_t member = 0;
    std::int64_t now = 0;    // when it was read
    std::int64_t count = 0;  // the service's count
    std::int64_t items = 0;  // lines of the list
    std::vector<Friend> friends;
    std::unordered_map<std::int64_t, std::size_t> place;  // each friend's place in `friends`, by id
};

// What the history holds of a member, against which its new list is compared.
struct Recorded {
    std::optional<Snapshot> latest;
    std::unordered_map<std::int64_t, Listed> listed;  // the friends on its latest list
    bool any_state = false;                           // some friend was ever recorded deleted or banned
    std::vector<const Friend*> new_people;            // the new list's people not recorded yet
    std::vector<const Friend*> renamed;               // those recorded with another name
};

// The list by friend id, each friend once: a friend the reply lists twice keeps its first place,
// which `place` gives by id.
std::vector<Friend> friends_in(const TUsers& users, const std::string& path,
                               std::unordered_map<std::int64_t, std::size_t>& place) {
    std::vector<Friend> friends;
    friends.reserve(users.size());
    place.reserve(users.size());
    for (const TUser& user : users) {
        const auto id = id_number(user.Id);
        if (!id) {
            throw DatabaseError("The history \"" + path + "\" cannot record the friend id \"" + user.Id +
                                "\".");
        }
        if (place.emplace(*id, friends.size()).second) {
            friends.push_back({*id, PersonName{first_name_of(user), last_name_of(user)},
                               user.Deactivated.empty() ? active : std::string_view(user.Deactivated)});
        }
    }
    return friends;
}

// The latest snapshot, its statement bound and sent.
std::optional<Snapshot> latest_snapshot(Statement& statement) {
    const ResetOnExit reset_after(statement);
    std::optional<Snapshot> found;
    if (statement.step()) {
        found = Snapshot{statement.integer(0), statement.integer(1), statement.integer(2),
                         statement.integer(3), statement.integer(4) != 0};
    }
    return found;
}

std::int64_t count_of(Statement& statement, std::int64_t member) {
    const ResetOnExit reset_after(statement);
    statement.bind(1, member);
    return statement.step() ? statement.integer(0) : 0;
}

// The friends on the member's latest list, their statement bound and sent.
std::unordered_map<std::int64_t, Listed> listed_now(Statement& statement) {
    std::unordered_map<std::int64_t, Listed> listed;
    while (statement.step()) {
        listed.emplace(statement.integer(0),
                       Listed{statement.integer(1),
                              statement.is_null(2) ? std::string(active) : std::string(statement.text(2))});
    }
    return listed;
}

// The ids of the list as one array, the people statement's parameter: in ascending order, as an
// index is searched (the server sorts them otherwise).
std::string id_array(const std::vector<Friend>& friends, const HistorySql& sql) {
    std::vector<std::int64_t> ids;
    ids.reserve(friends.size());
    for (const Friend& f : friends) {
        ids.push_back(f.id);
    }
    std::ranges::sort(ids);
    return member_array(ids, sql.people_brackets);
}

std::string last_state(Statement& statement, std::int64_t member, std::int64_t friend_id, std::int64_t now) {
    const ResetOnExit reset_after(statement);
    statement.bind(1, member).bind(2, friend_id).bind(3, now);
    return statement.step() ? std::string(statement.text(0)) : std::string(active);
}

// Whether the new list differs from the latest one recorded: its count, its length, a friend new
// to it or gone from it, a friend's state. A name alone is no change to the list.
bool differs(const Recorded& recorded, const NewList& list) {
    if (!recorded.latest || recorded.latest->count != list.count || recorded.latest->items != list.items ||
        recorded.listed.size() != list.friends.size()) {
        return true;
    }
    return std::ranges::any_of(list.friends, [&recorded](const Friend& f) {
        const auto found = recorded.listed.find(f.id);
        return found == recorded.listed.end() || found->second.state != f.state;
    });
}

// A name given while the account is deleted or banned is not the person's (DELETED, or blank);
// the last one it had in use stays.
bool name_differs(std::string_view first_name, std::string_view last_name, const Friend& now) {
    return now.state == active && (first_name != now.name.first || last_name != now.name.last);
}

// The people of the new list the history does not know, and those it knows by another name: their
// statement bound and sent. The names are compared as they are read, none kept.
void read_people(Statement& statement, const NewList& list, Recorded& recorded) {
    std::vector<bool> known(list.friends.size());
    while (statement.step()) {
        const auto found = list.place.find(statement.integer(0));
        if (found == list.place.end()) {
            continue;
        }
        known[found->second] = true;
        const Friend& f = list.friends[found->second];
        if (name_differs(statement.text(1), statement.text(2), f)) {
            recorded.renamed.push_back(&f);
        }
    }
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (!known[i]) {
            recorded.new_people.push_back(&list.friends[i]);
        }
    }
}

// What the history holds of the member and of the people on its new list now. Its latest list, the
// friends on it and the people are asked for together, one trip to a server; the friends and the
// people are read only where the list is to be written.
Recorded read_recorded(RecorderStatements& s, const HistorySql& sql, const NewList& list) {
    const ResetOnExit reset_listed(s.listed);
    const ResetOnExit reset_people(s.people);
    s.latest_snapshot.bind(1, list.member).send();
    s.listed.bind(1, list.member).bind(2, list.now).send();
    s.people.bind(1, id_array(list.friends, sql)).send();
    Recorded recorded;
    recorded.latest = latest_snapshot(s.latest_snapshot);
    if (recorded.latest && list.now < recorded.latest->last_read) {
        return recorded;
    }
    if (recorded.latest) {
        recorded.any_state = recorded.latest->any_state;
        recorded.listed = listed_now(s.listed);
    }
    read_people(s.people, list, recorded);
    return recorded;
}

// The rows a list writes many of, gathered while the list is compared and then written kind by
// kind (row_writer.h), in the order the foreign keys want: the people before the friendships and
// states that name them.
struct Pending {
    struct State {
        std::int64_t friend_id = 0;
        std::string_view state;
        bool was_listed = false;
    };
    struct Gone {
        std::int64_t seen = 0;
        std::int64_t friend_id = 0;
    };
    std::vector<const Friend*> new_people;  // people the history does not know yet
    std::vector<const Friend*> names;       // people known by another name
    std::vector<State> states;
    std::vector<std::int64_t> seen;  // friend ids, all first seen now
    std::int64_t from_start = 0;
    std::vector<Gone> gone;
};

// A friend's state is written where it differs from the one recorded before it.
void write_state(Pending& pending, const Friend& f, std::string_view before, bool was_listed) {
    if (f.state != before) {
        pending.states.push_back({f.id, f.state, was_listed});
    }
}

// The new snapshot, or the latest one replaced when it is from the same second (when that was the
// member's first list, so is this one). Returns from_start for the friends new to it.
std::int64_t write_snapshot(RecorderStatements& s, const NewList& list, const Recorded& recorded) {
    const std::optional<Snapshot>& latest = recorded.latest;
    if (!latest) {
        s.add_snapshot.bind(1, list.member).bind(2, list.now).bind(3, list.count).bind(4, list.items).run();
        return 1;
    }
    if (latest->first_read != list.now) {
        s.add_snapshot.bind(1, list.member).bind(2, list.now).bind(3, list.count).bind(4, list.items).run();
        return 0;
    }
    s.forget_states.bind(1, list.member).bind(2, list.now).run();
    s.replace_snapshot.bind(1, list.member).bind(2, list.now).bind(3, list.now).bind(4, list.count);
    s.replace_snapshot.bind(5, list.items).run();
    return count_of(s.snapshots, list.member) == 1 ? 1 : 0;
}

// A friend new to the list, or back on it within the same second.
void write_new_friend(RecorderStatements& s, const Database& db, const NewList& list,
                      const Recorded& recorded, const Friend& f, Pending& pending) {
    const std::string before =
        recorded.any_state ? last_state(s.last_state, list.member, f.id, list.now) : std::string(active);
    write_state(pending, f, before, false);
    if (recorded.latest && recorded.latest->first_read == list.now) {
        s.back.bind(1, list.member).bind(2, list.now).bind(3, f.id).run();
        if (db.changes() != 0) {
            return;
        }
    }
    pending.seen.push_back(f.id);
}

// Writes a list that differs from the latest one: its snapshot, the friends new to it, the ones
// gone from it, the states changed.
void write_new_list(RecorderStatements& s, const Database& db, const NewList& list, Recorded& recorded,
                    Pending& pending) {
    pending.from_start = write_snapshot(s, list, recorded);
    for (const Friend& f : list.friends) {
        const auto found = recorded.listed.find(f.id);
        if (found == recorded.listed.end()) {
            write_new_friend(s, db, list, recorded, f, pending);
        } else {
            write_state(pending, f, found->second.state, found->second.seen < list.now);
            recorded.listed.erase(found);
        }
    }
    // What is left was listed and is gone now.
    for (const auto& [id, was] : recorded.listed) {
        if (was.seen == list.now) {
            s.never_there.bind(1, list.member).bind(2, list.now).bind(3, id).run();
        } else {
            pending.gone.push_back({was.seen, id});
        }
    }
}

// Writes the rows gathered, each kind with one statement where the engine takes many rows at once.
// Returns how many.
std::size_t write_pending(RecorderStatements& s, const HistorySql& sql, const NewList& list,
                          Pending& pending) {
    // The people in the order of their ids: two runs writing the same people lock them in one order.
    const auto by_id = [](const Friend* f) { return f->id; };
    std::ranges::sort(pending.new_people, {}, by_id);
    std::ranges::sort(pending.names, {}, by_id);
    for (auto [people, statement] :
         {std::pair{&pending.new_people, &s.new_person}, {&pending.names, &s.name}}) {
        RowWriter rows(*statement, sql, 3);
        for (const Friend* f : *people) {
            rows.add(f->id).add(f->name.first).add(f->name.last).end_row();
        }
        rows.flush();
    }
    RowWriter states(s.state, sql, 5);
    states.same(1, list.member).same(3, list.now);
    for (const Pending::State& state : pending.states) {
        states.add(state.friend_id).add(state.state).add(state.was_listed ? 1 : 0).end_row();
    }
    states.flush();
    RowWriter seen(s.seen, sql, 4);
    seen.same(1, list.member).same(2, list.now).same(4, pending.from_start);
    for (const std::int64_t id : pending.seen) {
        seen.add(id).end_row();
    }
    seen.flush();
    RowWriter gone(s.gone, sql, 4);
    gone.same(1, list.member).same(4, list.now);
    for (const Pending::Gone& was : pending.gone) {
        gone.add(was.seen).add(was.friend_id).end_row();
    }
    gone.flush();
    return pending.new_people.size() + pending.names.size() + pending.states.size() + pending.seen.size() +
           pending.gone.size();
}

// Writes what the new list changes: the people new to the history and the names changed, then the
// new list, or only its last read when it is unchanged. Returns the rows written.
std::size_t write_list(RecorderStatements& s, const Database& db, const NewList& list, Recorded& recorded,
                       bool changed) {
    Pending pending;
    pending.new_people = std::move(recorded.new_people);
    pending.names = std::move(recorded.renamed);
    if (changed) {
        write_new_list(s, db, list, recorded, pending);
    } else {
        s.read_again.bind(1, list.member).bind(2, recorded.latest->first_read).bind(3, list.now).run();
    }
    return write_pending(s, db.sql(), list, pending);
}

// One list in one transaction, under a lock on the member: a second run recording it at the same
// moment reads what the first wrote. Returns the rows written.
std::size_t record_once(Database& db, RecorderStatements& s, const NewList& list, std::string_view member_id,
                        HistoryTime read_at) {
    WriteTransaction transaction(db);
    db.lock_member(list.member);
    Recorded recorded = read_recorded(s, db.sql(), list);
    if (recorded.latest && list.now < recorded.latest->last_read) {
        g_debug("history: the list of %s read at %s is older than the one recorded, left out",
                std::string(member_id).c_str(), iso_time(read_at).c_str());
        return 0;
    }
    const std::size_t rows = write_list(s, db, list, recorded, differs(recorded, list));
    transaction.commit();
    return rows;
}

// Rows written after which the planner's figures are first brought up to date: a first night of a
// thousand members writes some hundreds of thousands, a later one a few thousand. Each time after,
// eight times as many: the figures matter while the tables grow from little, and the planner scales
// those it has by a table's size, whereas each refresh reads a sample of every table (a first night
// takes one, not two).
constexpr std::size_t rows_between_statistics = 100000;
constexpr std::size_t statistics_growth = 8;

// The lists are recorded whether or not the figures could be gathered; the server's own
// statistics catch up later.
void refresh_statistics(Database& db) {
    try {
        db.exec(std::string(db.sql().refresh_statistics));
    } catch (const DatabaseError& error) {
        g_debug("history: the planner's figures were not brought up to date: %s", error.what());
    }
}

}  // namespace

HistoryRecorder::HistoryRecorder(const std::string& path)
    : db_(open_history_for_recording(path)),
      statements_(std::make_unique<RecorderStatements>(*db_)),
      rows_before_statistics_(rows_between_statistics) {}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::record(std::string_view member_id, HistoryTime read_at, std::int64_t count,
                             const TUsers& users) {
    const auto member = id_number(member_id);
    if (!member) {
        throw DatabaseError("The history \"" + db_->name() + "\" cannot record the member id \"" +
                            std::string(member_id) + "\": it is too large.");
    }
    NewList list{
        *member, read_at.time_since_epoch().count(), count, static_cast<std::int64_t>(users.size()), {}, {}};
    list.friends = friends_in(users, db_->name(), list.place);

    // Runs recording other members at once may take the same people in another order; the server
    // breaks such a deadlock off, and the list is tried again.
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        try {
            rows_since_statistics_ += record_once(*db_, *statements_, list, member_id, read_at);
            if (rows_since_statistics_ >= rows_before_statistics_ && !db_->sql().refresh_statistics.empty()) {
                rows_since_statistics_ = 0;
                rows_before_statistics_ *= statistics_growth;
                refresh_statistics(*db_);
            }
            return;
        } catch (const TransactionConflict&) {
            if (attempt == attempts) {
                throw;
            }
        }
    }
}

}  // namespace vkf
