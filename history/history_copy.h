#pragma once
// A whole history copied into another engine's: SQLite into PostgreSQL, or back.
#include <cstdint>
#include <string>

namespace vkf {

struct CopiedHistory {
    std::int64_t members = 0;
    std::int64_t lists = 0;        // snapshots
    std::int64_t friendships = 0;  // stretches of time a friend was on a list
    std::int64_t people = 0;
    std::int64_t states = 0;  // friends' states recorded
};

// Copies every row of the history `from` into `to` (either a path or a postgresql:// address; made
// a history of the newest layout when it is none yet), in one transaction. Throws, with nothing
// written, when `to` already holds a list, and when the rows counted in `to` at the end are not
// the ones read from `from`; a file made for `to` is then removed.
CopiedHistory copy_history(const std::string& from, const std::string& to);

}  // namespace vkf
