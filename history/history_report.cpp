// The report's reading: the period, each member's nights, the changes and the names, from the one
// state the reading connection holds; the network and the shared audience are history_report_network.cpp's.
#include "history/history_report.h"

#include "friends/friend_builder.h"
#include "friends/id_number.h"
#include "history/report_reading.h"

#include <algorithm>
#include <limits>
#include <map>

namespace vkf {

namespace {

constexpr std::int64_t seconds_a_day = 86400;

HistoryTime time_of(std::int64_t seconds) {
    return HistoryTime{std::chrono::seconds{seconds}};
}

std::int64_t seconds_of(HistoryTime time) {
    return time.time_since_epoch().count();
}

// The first list and the latest read of the members the query names, or of every member.
ReportPeriod period_of(Database& db, const ReportQuery& query) {
    const std::string sql =
        "SELECT MIN(first_read), MAX(last_read) FROM snapshot WHERE first_read <= ?1 AND (" +
        std::string(db.sql().no_members) + " OR member_id" + std::string(db.sql().in_members) + ")";
    Statement bounds = report_statement(db, sql, query.members, std::numeric_limits<std::int64_t>::max());
    if (!bounds.step() || bounds.is_null(0)) {
        throw NotRecorded("The history \"" + db.name() + "\" holds no list yet.");
    }
    const std::int64_t first = bounds.integer(0);
    const std::int64_t latest = bounds.integer(1);
    ReportPeriod period{query.since ? seconds_of(*query.since) : first,
                        query.until ? seconds_of(*query.until) : latest};
    if (period.until < first) {
        throw NotRecorded("No list is recorded at or before " + iso_time(time_of(period.until)) +
                          "; the first is from " + iso_time(time_of(first)) + ".");
    }
    if (period.since > period.until) {
        throw NotRecorded("No list was read at or after " + iso_time(time_of(period.since)) +
                          "; the latest was read at " + iso_time(time_of(latest)) + ".");
    }
    return period;
}

// The days on which a list of the members was read within the period, in order.
std::vector<std::int64_t> nights_of(Database& db, const ReportQuery& query, const ReportPeriod& period) {
    const std::string sql = selected_members_sql(db.sql()) +
                            "SELECT DISTINCT t / 86400 FROM ("
                            "SELECT first_read AS t FROM snapshot WHERE member_id IN (SELECT id FROM sel) "
                            "AND first_read >= ?3 AND first_read <= ?1 UNION ALL "
                            "SELECT last_read FROM snapshot WHERE member_id IN (SELECT id FROM sel) "
                            "AND last_read >= ?3 AND last_read <= ?1) AS readings ORDER BY 1";
    Statement days = report_statement(db, sql, query.members, period.until, period.since);
    std::vector<std::int64_t> nights;
    while (days.step()) {
        nights.push_back(days.integer(0));
    }
    return nights;
}

// A member's list `items` long from `first` to `last` read: the nights it covers take its length,
// a later list's overwriting an earlier one's on a night both were read.
void cover_nights(MemberCounts& member, const std::vector<std::int64_t>& nights, std::int64_t first,
                  std::int64_t last, std::int64_t items) {
    const auto from = std::ranges::lower_bound(nights, first / seconds_a_day);
    for (auto night = from; night != nights.end() && *night <= last / seconds_a_day; ++night) {
        member.nights[static_cast<std::size_t>(night - nights.begin())] = items;
    }
}

// Each member with a list by the period's end: its start, its end and its nights, from its lists.
std::vector<MemberCounts> members_of(Database& db, const ReportQuery& query, const ReportPeriod& period,
                                     const std::vector<std::int64_t>& nights) {
    const std::string sql = selected_members_sql(db.sql()) +
                            "SELECT member_id, first_read, last_read, items FROM snapshot "
                            "WHERE member_id IN (SELECT id FROM sel) AND first_read <= ?1 "
                            "ORDER BY member_id, first_read";
    Statement lists = report_statement(db, sql, query.members, period.until);
    std::vector<MemberCounts> members;
    std::optional<std::int64_t> current;
    while (lists.step()) {
        const std::int64_t first_read = lists.integer(1);
        const std::int64_t items = lists.integer(3);
        if (current != lists.integer(0)) {
            current = lists.integer(0);
            members.emplace_back();
            members.back().id = *current;
            set_friend_id(members.back().person, *current);
            members.back().nights.resize(nights.size());
            members.back().start = items;  // its first list, unless one stood at the start
        }
        MemberCounts& member = members.back();
        if (first_read <= period.since) {
            member.start = items;
        }
        member.end = items;
        cover_nights(member, nights, first_read, lists.integer(2), items);
    }
    return members;
}

// Additions, removals and state changes after the start up to the end, by member, then time, kind
// and friend: each part walks its own index.
std::string changes_sql(const HistorySql& sql) {
    return selected_members_sql(sql) +
           "SELECT f.member_id, f.seen, 0, f.friend_id, p.first_name, p.last_name, NULL "
           "FROM friendship f JOIN person p ON p.id = f.friend_id "
           "WHERE f.from_start = 0 AND f.seen > ?3 AND f.seen <= ?1 AND f.member_id IN (SELECT id FROM sel) "
           "UNION ALL "
           "SELECT f.member_id, f.gone, 1, f.friend_id, p.first_name, p.last_name, NULL "
           "FROM friendship f JOIN person p ON p.id = f.friend_id "
           "WHERE f.gone IS NOT NULL AND f.gone > ?3 AND f.gone <= ?1 AND f.member_id IN (SELECT id FROM "
           "sel) "
           "UNION ALL "
           "SELECT s.member_id, s.since, 2, s.friend_id, p.first_name, p.last_name, s.state "
           "FROM friend_state s JOIN person p ON p.id = s.friend_id "
           "WHERE s.was_listed = 1 AND s.since > ?3 AND s.since <= ?1 AND s.member_id IN (SELECT id FROM "
           "sel) "
           "ORDER BY 1, 2, 3, 4";
}

// Counts each member's changes and keeps the first `shown` of them; the people who became deleted
// or banned are counted once however many lists they are on.
void read_changes(Database& db, const ReportQuery& query, const ReportPeriod& period, HistoryReport& report) {
    Statement rows = report_statement(db, changes_sql(db.sql()), query.members, period.until, period.since);
    std::vector<std::int64_t> deactivated;
    std::size_t place = 0;  // the member's in report.members, which are in the same order
    while (rows.step()) {
        const std::int64_t member = rows.integer(0);
        if (report.changes.empty() || report.members[report.changes.back().member].id != member) {
            while (report.members[place].id != member) {
                ++place;
            }
            report.changes.push_back({place, {}, 0});
        }
        MemberCounts* counts = &report.members[place];
        MemberChanges& changes = report.changes.back();
        const auto kind = static_cast<ChangeKind>(rows.integer(2));
        const std::string_view state = rows.text(6);
        if (kind == ChangeKind::joined) {
            ++counts->gained;
        } else if (kind == ChangeKind::left) {
            ++counts->lost;
        } else if (state != "active") {
            ++counts->deactivated;
            deactivated.push_back(rows.integer(3));
        }
        if (changes.shown.size() < query.changes_shown) {
            changes.shown.push_back({time_of(rows.integer(1)), kind,
                                     make_friend(rows.integer(3), rows.text(4), rows.text(5)),
                                     std::string(state)});
        } else {
            ++changes.more;
        }
    }
    std::ranges::sort(deactivated);
    report.deactivated = std::unique(deactivated.begin(), deactivated.end()) - deactivated.begin();
}

// The names of the people with the ids given, to be looked up by id.
std::map<std::int64_t, TUser> names_of(Database& db, std::vector<std::int64_t> ids) {
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    Statement people = db.prepare(db.sql().people_among);
    people.bind(1, db.sql().people_ids(ids));
    std::map<std::int64_t, TUser> names;
    while (people.step()) {
        names.emplace(people.integer(0), make_friend(people.integer(0), people.text(1), people.text(2)));
    }
    return names;
}

}  // namespace

Statement report_statement(Database& db, std::string_view sql, const std::vector<std::int64_t>& members,
                           std::int64_t until, std::optional<std::int64_t> since) {
    Statement statement = db.prepare(sql);
    statement.bind(1, until);
    if (members.empty()) {
        statement.bind_null(2);
    } else {
        statement.bind(2, json_id_array(members));
    }
    if (since) {
        statement.bind(3, *since);
    }
    return statement;
}

void name_people(Database& db, HistoryReport& report) {
    std::vector<TUser*> people;
    for (MemberCounts& member : report.members) {
        people.push_back(&member.person);
    }
    for (NetworkPerson& person : report.network.people) {
        people.push_back(&person.person);
    }
    for (SharedFriend& shared : report.shared) {
        people.push_back(&shared.person);
    }
    std::vector<std::int64_t> ids;
    ids.reserve(people.size());
    for (const TUser* person : people) {
        ids.push_back(id_number(person->Id).value_or(0));
    }
    const std::map<std::int64_t, TUser> names = names_of(db, ids);
    for (std::size_t i = 0; i < people.size(); ++i) {
        const auto found = names.find(ids[i]);
        if (found != names.end()) {
            *people[i] = found->second;
        }
    }
}

HistoryReport HistoryReader::report(const ReportQuery& query) {
    HistoryReport report;
    for (const std::int64_t member : query.members) {
        check_recorded_at(member,
                          query.until ? seconds_of(*query.until) : std::numeric_limits<std::int64_t>::max());
    }
    const ReportPeriod period = period_of(*db_, query);
    report.since = time_of(period.since);
    report.until = time_of(period.until);
    report.least = query.least;
    const std::vector<std::int64_t> nights = nights_of(*db_, query, period);
    for (const std::int64_t night : nights) {
        report.nights.push_back(time_of(night * seconds_a_day));
    }
    report.members = members_of(*db_, query, period, nights);
    read_changes(*db_, query, period, report);
    for (const MemberCounts& member : report.members) {
        report.gained += member.gained;
        report.lost += member.lost;
    }
    read_network(*db_, query, period, report);
    name_people(*db_, report);
    return report;
}

}  // namespace vkf
