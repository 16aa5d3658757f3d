#pragma once
// The members a reading question is about and their friendships as they stood at a time, written
// once for the graph, the shared friends and the report.
#include "history/history_database.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vkf {

// The members a question is about: the ones given (every recorded one when none) with a list at
// or before ?1, as the table sel(id). ?2 is the ids given as a JSON array, or NULL.
inline std::string selected_members_sql(const HistorySql& sql) {
    return "WITH sel(id) AS (SELECT DISTINCT member_id FROM snapshot WHERE first_read <= ?1 AND (" +
           std::string(sql.no_members) + " OR member_id" + std::string(sql.in_members) + ")) ";
}

// A friendship of one of sel's members (f) as it stood at ?1.
inline constexpr std::string_view standing_friendship =
    "f.member_id IN (SELECT id FROM sel) AND f.seen <= ?1 AND (f.gone IS NULL OR f.gone > ?1)";

// The state of the person whose id `person` gives, as the latest reading at or before ?1 gave it,
// whichever of sel's members' lists that was: of the members listing the person then, the one read
// last by ?1 (a list read the same way again keeps only its first and last reading) saw the state
// its own latest row gives (none: active). A person on none of the lists then (a dynamic graph's,
// gone from them) keeps the last state recorded. Most people never had a state recorded: for them
// nothing more is looked up, and the expression is NULL.
inline std::string person_state_sql(std::string_view person) {
    const std::string id(person);
    const std::string recorded_state = "SELECT st.state FROM friend_state st WHERE st.friend_id = " + id +
                                       " AND st.since <= ?1 AND st.member_id IN (SELECT id FROM sel)";
    return "CASE WHEN EXISTS (" + recorded_state +
           ") THEN COALESCE("
           "(SELECT COALESCE((SELECT st.state FROM friend_state st WHERE st.member_id = f.member_id "
           "AND st.friend_id = f.friend_id AND st.since <= ?1 ORDER BY st.since DESC LIMIT 1), 'active') "
           "FROM friendship f JOIN snapshot s ON s.member_id = f.member_id AND s.first_read <= ?1 "
           "WHERE f.friend_id = " +
           id + " AND " + std::string(standing_friendship) +
           " ORDER BY CASE WHEN s.last_read <= ?1 THEN s.last_read ELSE s.first_read END DESC, "
           "f.member_id DESC LIMIT 1), (" +
           recorded_state + " ORDER BY st.since DESC LIMIT 1)) END";
}

// Who lists whom among sel's members, as it stood at ?1: friend_id, member_id, in no order.
inline std::string listings_sql(const HistorySql& sql) {
    return selected_members_sql(sql) + " SELECT f.friend_id, f.member_id FROM friendship f WHERE " +
           std::string(standing_friendship);
}

// A person on a member's list; sorted, each person's members come together in ascending order.
struct Listing {
    std::int64_t person = 0;
    std::int64_t member = 0;
    bool operator<(const Listing& other) const {
        return person != other.person ? person < other.person : member < other.member;
    }
};

// How many members sel holds, and how many lines their lists at ?1 had when read.
inline constexpr std::string_view members_and_lines_sql =
    " SELECT count(*), COALESCE(SUM((SELECT s.items FROM snapshot s WHERE s.member_id = sel.id AND "
    "s.first_read <= ?1 ORDER BY s.first_read DESC LIMIT 1)), 0) FROM sel";

// Room for the pairs of lists of `lines` lines, up to a bound a hostile file cannot move: a vector
// grown step by step copies itself into new pages each time, and pages reserved but never filled
// cost nothing.
inline std::size_t reserved_listings(std::int64_t lines) {
    constexpr std::int64_t most = std::int64_t{1} << 22;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(lines, 0, most));
}

}  // namespace vkf
