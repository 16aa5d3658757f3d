#include "history/history_recorder.h"

#include "friends/friend_builder.h"
#include "friends/id_number.h"
#include "history/history_file.h"
#include "history/person_name.h"

#include <glib.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vkf {

struct HistoryRecorder::Statements {
    explicit Statements(const Database& db)
        : latest_snapshot(db,
                          "SELECT first_read, last_read, reported_count, items FROM snapshot "
                          "WHERE member_id = ?1 ORDER BY first_read DESC LIMIT 1"),
          listed(db,
                 "SELECT f.friend_id, f.seen, p.first_name, p.last_name FROM friendship f "
                 "JOIN person p ON p.id = f.friend_id WHERE f.member_id = ?1 AND f.gone IS NULL"),
          add_snapshot(db,
                       "INSERT INTO snapshot (member_id, first_read, last_read, reported_count, items) "
                       "VALUES (?1, ?2, ?2, ?3, ?4)"),
          replace_snapshot(db,
                           "UPDATE snapshot SET last_read = ?3, reported_count = ?4, items = ?5 "
                           "WHERE member_id = ?1 AND first_read = ?2"),
          read_again(db, "UPDATE snapshot SET last_read = ?3 WHERE member_id = ?1 AND first_read = ?2"),
          name(
              db,
              "INSERT INTO person (id, first_name, last_name) VALUES (?1, ?2, ?3) ON CONFLICT (id) DO UPDATE "
              "SET first_name = excluded.first_name, last_name = excluded.last_name "
              "WHERE first_name IS NOT excluded.first_name OR last_name IS NOT excluded.last_name"),
          snapshots(db, "SELECT count(*) FROM snapshot WHERE member_id = ?1"),
          seen(db, "INSERT INTO friendship (member_id, seen, friend_id, from_start) VALUES (?1, ?2, ?3, ?4)"),
          back(db, "UPDATE friendship SET gone = NULL WHERE member_id = ?1 AND gone = ?2 AND friend_id = ?3"),
          gone(db, "UPDATE friendship SET gone = ?4 WHERE member_id = ?1 AND seen = ?2 AND friend_id = ?3"),
          never_there(db, "DELETE FROM friendship WHERE member_id = ?1 AND seen = ?2 AND friend_id = ?3") {}

    Statement latest_snapshot;
    Statement listed;
    Statement add_snapshot;
    Statement replace_snapshot;
    Statement read_again;
    Statement name;
    Statement snapshots;
    Statement seen;
    Statement back;
    Statement gone;
    Statement never_there;
};

namespace {

struct Snapshot {
    std::int64_t first_read = 0;
    std::int64_t last_read = 0;
    std::int64_t count = 0;
    std::int64_t items = 0;
};

struct Listed {
    std::int64_t seen = 0;
    std::string first_name;
    std::string last_name;
};

struct Friend {
    std::int64_t id = 0;
    PersonName name;
};

// The list by friend id, each friend once: a friend the reply lists twice keeps its first place.
std::vector<Friend> friends_in(const TUsers& users, const std::string& path) {
    std::vector<Friend> friends;
    friends.reserve(users.size());
    std::unordered_set<std::int64_t> ids;
    ids.reserve(users.size());
    for (const TUser& user : users) {
        const auto id = id_number(user.Id);
        if (!id) {
            throw DatabaseError("The history \"" + path + "\" cannot record the friend id \"" + user.Id +
                                "\".");
        }
        if (ids.insert(*id).second) {
            friends.push_back({*id, PersonName{first_name_of(user), last_name_of(user)}});
        }
    }
    return friends;
}

std::optional<Snapshot> latest_snapshot(Statement& statement, std::int64_t member) {
    statement.bind(1, member);
    std::optional<Snapshot> found;
    if (statement.step()) {
        found =
            Snapshot{statement.integer(0), statement.integer(1), statement.integer(2), statement.integer(3)};
    }
    statement.reset();
    return found;
}

std::int64_t count_of(Statement& statement, std::int64_t member) {
    statement.bind(1, member);
    const std::int64_t count = statement.step() ? statement.integer(0) : 0;
    statement.reset();
    return count;
}

std::unordered_map<std::int64_t, Listed> listed_now(Statement& statement, std::int64_t member) {
    std::unordered_map<std::int64_t, Listed> listed;
    statement.bind(1, member);
    while (statement.step()) {
        listed.emplace(statement.integer(0), Listed{statement.integer(1), std::string(statement.text(2)),
                                                    std::string(statement.text(3))});
    }
    statement.reset();
    return listed;
}

}  // namespace

HistoryRecorder::HistoryRecorder(const std::string& path)
    : path_(path), db_(open_history_for_recording(path)), statements_(std::make_unique<Statements>(*db_)) {}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::record(std::string_view member_id, HistoryTime read_at, std::int64_t count,
                             const TUsers& users) {
    const auto member = id_number(member_id);
    if (!member) {
        throw DatabaseError("The history \"" + path_ + "\" cannot record the member id \"" +
                            std::string(member_id) + "\": it is too large.");
    }
    const std::vector<Friend> friends = friends_in(users, path_);
    const std::int64_t now = read_at.time_since_epoch().count();
    const auto items = static_cast<std::int64_t>(users.size());
    Statements& s = *statements_;

    WriteTransaction transaction(*db_);
    const std::optional<Snapshot> latest = latest_snapshot(s.latest_snapshot, *member);
    if (latest && now < latest->last_read) {
        g_debug("history: the list of %s read at %s is older than the one recorded, left out",
                std::string(member_id).c_str(), iso_time(read_at).c_str());
        return;
    }
    std::unordered_map<std::int64_t, Listed> listed = listed_now(s.listed, *member);

    bool changed =
        !latest || latest->count != count || latest->items != items || listed.size() != friends.size();
    for (const Friend& f : friends) {
        const auto found = listed.find(f.id);
        if (found == listed.end()) {
            changed = true;
        } else if (found->second.first_name != f.name.first || found->second.last_name != f.name.last) {
            s.name.bind(1, f.id).bind(2, f.name.first).bind(3, f.name.last).run();
        }
    }
    if (!changed) {
        s.read_again.bind(1, *member).bind(2, latest->first_read).bind(3, now).run();
        transaction.commit();
        return;
    }

    // A second list within the same second as the latest one takes its place; when that was the
    // member's first list, so is this one.
    const bool same_second = latest && latest->first_read == now;
    const std::int64_t from_start = !latest || (same_second && count_of(s.snapshots, *member) == 1) ? 1 : 0;
    if (same_second) {
        s.replace_snapshot.bind(1, *member).bind(2, now).bind(3, now).bind(4, count).bind(5, items).run();
    } else {
        s.add_snapshot.bind(1, *member).bind(2, now).bind(3, count).bind(4, items).run();
    }
    for (const Friend& f : friends) {
        if (listed.erase(f.id) != 0) {
            continue;
        }
        s.name.bind(1, f.id).bind(2, f.name.first).bind(3, f.name.last).run();
        if (same_second) {
            s.back.bind(1, *member).bind(2, now).bind(3, f.id).run();
            if (sqlite3_changes(db_->get()) != 0) {
                continue;
            }
        }
        s.seen.bind(1, *member).bind(2, now).bind(3, f.id).bind(4, from_start).run();
    }
    // What is left was listed and is gone now.
    for (const auto& [id, was] : listed) {
        if (was.seen == now) {
            s.never_there.bind(1, *member).bind(2, now).bind(3, id).run();
        } else {
            s.gone.bind(1, *member).bind(2, was.seen).bind(3, id).bind(4, now).run();
        }
    }
    transaction.commit();
}

}  // namespace vkf
