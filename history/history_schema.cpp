/*
 * Compares the layout number stored in a database with the number of migrations its engine has,
 * then either runs the outstanding migrations in one transaction or checks that the layout can be
 * read. Both paths refuse a layout above the newest before they change anything.
 */
#include "history/history_schema.h"

#include <string_view>

namespace vkf {

namespace {

// The newest layout this program knows for the database's engine.
std::int64_t newest(const Database& db) {
    return static_cast<std::int64_t>(db.sql().migrations.size());
}

[[noreturn]] void newer_layout(const Database& db, std::int64_t version) {
    throw DatabaseError("The history \"" + db.name() +
                        "\" was written by a newer vkfriends (history layout " + std::to_string(version) +
                        "; this version knows up to " + std::to_string(newest(db)) + ").");
}

}  // namespace

void bring_up_to_date(Database& db) {
    std::int64_t version = db.layout();
    if (version > newest(db)) {
        newer_layout(db, version);
    }
    if (version == newest(db)) {
        return;
    }
    WriteTransaction transaction(db);
    db.lock_layout();
    // Another run may have done it while this one waited for its turn.
    version = db.layout();
    if (version > newest(db)) {
        newer_layout(db, version);
    }
    if (version == newest(db)) {
        return;
    }
    // The migration at index i takes layout i to i + 1: with three of them, a database at layout 1
    // runs entries 1 and 2 and is then marked 3.
    for (; version < newest(db); ++version) {
        db.exec(std::string(db.sql().migrations[static_cast<std::size_t>(version)]));
    }
    db.set_layout(newest(db));
    transaction.commit();
}

void prepare_for_reading(Database& db) {
    const std::int64_t version = db.layout();
    if (version > newest(db)) {
        newer_layout(db, version);
    }
    // Layout 0 means no migration has been recorded, so there is nothing to query.
    if (version < 1) {
        throw DatabaseError("The history \"" + db.name() + "\" holds no list yet.");
    }
    if (version < 2) {
        db.exec(std::string(db.sql().friend_state_for_reading));
    }
}

}  // namespace vkf
