#include "history/history_schema.h"

#include <array>
#include <string_view>

namespace vkf {

namespace {

// Layout 2: the state of deleted and banned friends. A file of layout 1 is read with an empty one
// of its own, made for the connection alone (every friend active).
constexpr std::string_view friend_state_sql = R"sql(
CREATE TABLE friend_state (
    member_id INTEGER NOT NULL,
    friend_id INTEGER NOT NULL REFERENCES person (id),
    since INTEGER NOT NULL,
    state TEXT NOT NULL,
    was_listed INTEGER NOT NULL,
    PRIMARY KEY (member_id, friend_id, since),
    FOREIGN KEY (member_id, since) REFERENCES snapshot (member_id, first_read)
) WITHOUT ROWID;
CREATE INDEX friend_state_changed ON friend_state (since, member_id, friend_id) WHERE was_listed = 1;
CREATE INDEX friend_state_person ON friend_state (friend_id, since);
)sql";

constexpr std::string_view friend_state_for_reading_sql = R"sql(
CREATE TEMP TABLE friend_state (
    member_id INTEGER NOT NULL,
    friend_id INTEGER NOT NULL,
    since INTEGER NOT NULL,
    state TEXT NOT NULL,
    was_listed INTEGER NOT NULL,
    PRIMARY KEY (member_id, friend_id, since)
) WITHOUT ROWID;
)sql";

// migrations[n] takes a file of layout n to layout n + 1; layout 0 is a file with nothing in it.
// A later layout adds its step here and never changes an earlier one.
constexpr std::array<std::string_view, history_version> migrations{
    R"sql(
CREATE TABLE person (
    id INTEGER PRIMARY KEY,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL
);
CREATE TABLE snapshot (
    member_id INTEGER NOT NULL,
    first_read INTEGER NOT NULL,
    last_read INTEGER NOT NULL,
    reported_count INTEGER NOT NULL,
    items INTEGER NOT NULL,
    PRIMARY KEY (member_id, first_read)
) WITHOUT ROWID;
CREATE TABLE friendship (
    member_id INTEGER NOT NULL,
    seen INTEGER NOT NULL,
    friend_id INTEGER NOT NULL REFERENCES person (id),
    gone INTEGER,
    from_start INTEGER NOT NULL,
    PRIMARY KEY (member_id, seen, friend_id),
    FOREIGN KEY (member_id, seen) REFERENCES snapshot (member_id, first_read),
    FOREIGN KEY (member_id, gone) REFERENCES snapshot (member_id, first_read)
) WITHOUT ROWID;
CREATE INDEX friendship_added ON friendship (seen, member_id, friend_id, from_start) WHERE from_start = 0;
CREATE INDEX friendship_removed ON friendship (gone, member_id, friend_id) WHERE gone IS NOT NULL;
)sql",
    friend_state_sql,
};

[[noreturn]] void newer_layout(const std::string& path, std::int64_t version) {
    throw DatabaseError("The history \"" + path + "\" was written by a newer vkfriends (history layout " +
                        std::to_string(version) + "; this version knows up to " +
                        std::to_string(history_version) + ").");
}

}  // namespace

void bring_up_to_date(Database& db, const std::string& path) {
    std::int64_t version = db.pragma("user_version");
    if (version > history_version) {
        newer_layout(path, version);
    }
    if (version == history_version) {
        return;
    }
    WriteTransaction transaction(db);
    // Another run may have done it while this one waited for the file.
    version = db.pragma("user_version");
    if (version > history_version) {
        newer_layout(path, version);
    }
    if (version == 0) {
        db.exec("PRAGMA application_id = " + std::to_string(history_application_id));
    }
    for (; version < history_version; ++version) {
        db.exec(std::string(migrations.at(static_cast<std::size_t>(version))));
    }
    db.exec("PRAGMA user_version = " + std::to_string(history_version));
    transaction.commit();
}

void prepare_for_reading(Database& db, const std::string& path) {
    const std::int64_t version = db.pragma("user_version");
    if (version > history_version) {
        newer_layout(path, version);
    }
    if (version < 1) {
        throw DatabaseError("The history \"" + path + "\" holds no list yet.");
    }
    if (version < 2) {
        db.exec(std::string(friend_state_for_reading_sql));
    }
}

}  // namespace vkf
