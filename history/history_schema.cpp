#include "history/history_schema.h"

#include <string_view>

namespace vkf {

namespace {

[[noreturn]] void newer_layout(const std::string& name, std::int64_t version) {
    throw DatabaseError("The history \"" + name + "\" was written by a newer vkfriends (history layout " +
                        std::to_string(version) + "; this version knows up to " +
                        std::to_string(history_version) + ").");
}

}  // namespace

void bring_up_to_date(Database& db) {
    std::int64_t version = db.layout();
    if (version > history_version) {
        newer_layout(db.name(), version);
    }
    if (version == history_version) {
        return;
    }
    WriteTransaction transaction(db);
    db.lock_layout();
    // Another run may have done it while this one waited for its turn.
    version = db.layout();
    if (version > history_version) {
        newer_layout(db.name(), version);
    }
    if (version == history_version) {
        return;
    }
    for (; version < history_version; ++version) {
        db.exec(std::string(db.sql().migrations.at(static_cast<std::size_t>(version))));
    }
    db.set_layout(history_version);
    transaction.commit();
}

void prepare_for_reading(Database& db) {
    const std::int64_t version = db.layout();
    if (version > history_version) {
        newer_layout(db.name(), version);
    }
    if (version < 1) {
        throw DatabaseError("The history \"" + db.name() + "\" holds no list yet.");
    }
    if (version < 2) {
        db.exec(std::string(db.sql().friend_state_for_reading));
    }
}

}  // namespace vkf
