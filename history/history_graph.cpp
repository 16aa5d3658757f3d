// The graph of the members' lists and the friends they share, read from the history as they are
// written out: rows come sorted from SQLite, so no more than one person or one pair is held here.
#include "friends/friend_builder.h"
#include "history/history_reader.h"
#include "history/history_selection.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vkf {

namespace {

// Whether each person is a member by ?1 (its own list recorded by then), and its state then.
const std::string person_columns =
    "p.first_name, p.last_name, "
    "CASE WHEN EXISTS (SELECT 1 FROM snapshot s WHERE s.member_id = people.id AND s.first_read <= ?1) "
    "THEN 1 ELSE 0 END, " +
    person_state_sql("people.id");

std::string nodes_sql(const HistorySql& sql, bool dynamic) {
    if (!dynamic) {
        return selected_members_sql(sql) +
               ", people(id) AS (SELECT id FROM sel UNION SELECT f.friend_id FROM friendship f WHERE " +
               std::string(standing_friendship) + ") SELECT people.id, NULL, NULL, " + person_columns +
               " FROM people LEFT JOIN person p ON p.id = people.id ORDER BY people.id";
    }
    // A member is there from its first list on; a friend while it is on one of the lists.
    return selected_members_sql(sql) +
           ", people(id, start, stop) AS (SELECT member_id, MIN(first_read), NULL FROM snapshot WHERE "
           "member_id IN "
           "(SELECT id FROM sel) GROUP BY member_id UNION ALL SELECT f.friend_id, f.seen, f.gone FROM "
           "friendship f WHERE "
           "f.member_id "
           "IN (SELECT id FROM sel)) SELECT people.id, people.start, people.stop, " +
           person_columns +
           " FROM people LEFT JOIN person p ON p.id = people.id ORDER BY people.id, people.start";
}

std::string edges_sql(const HistorySql& sql, bool dynamic) {
    const std::string pair =
        "CASE WHEN f.member_id < f.friend_id THEN f.member_id ELSE f.friend_id END AS a, "
        "CASE WHEN f.member_id < f.friend_id THEN f.friend_id ELSE f.member_id END AS b";
    if (!dynamic) {
        // A friendship standing at ?1, since it was first seen: a pair gone and back counts from
        // its first sight, as its spells in a dynamic graph do.
        return selected_members_sql(sql) + " SELECT " + pair +
               ", MIN(f.seen), NULL FROM friendship f WHERE f.member_id IN (SELECT id FROM sel) AND "
               "f.seen <= ?1 GROUP BY a, b "
               "HAVING MAX(CASE WHEN f.gone IS NULL OR f.gone > ?1 THEN 1 ELSE 0 END) = 1 ORDER BY a, b";
    }
    return selected_members_sql(sql) + " SELECT " + pair +
           ", f.seen, f.gone FROM friendship f WHERE f.member_id IN (SELECT id FROM sel) ORDER BY a, b, "
           "f.seen";
}

// The names of the people with ids from ?1 to ?2, in id order, to be merged with the people shared.
constexpr std::string_view names_sql =
    "SELECT id, first_name, last_name FROM person WHERE id >= ?1 AND id <= ?2 ORDER BY id";

HistoryTime time_of(std::int64_t seconds) {
    return HistoryTime{std::chrono::seconds{seconds}};
}

std::optional<std::int64_t> optional_integer(const Statement& statement, int column) {
    if (statement.is_null(column)) {
        return std::nullopt;
    }
    return statement.integer(column);
}

// Stretches of time, sorted by start, merged where they overlap or touch (a friend on two
// members' lists, a friendship both members list).
class Spells {
  public:
    void add(std::int64_t start, std::optional<std::int64_t> stop) {
        if (open_ && (!stop_ || start <= *stop_)) {
            if (stop_ && (!stop || *stop > *stop_)) {
                stop_ = stop;
            }
            return;
        }
        close();
        open_ = true;
        start_ = start;
        stop_ = stop;
        if (!first_) {
            first_ = start;
        }
    }

    // The spells so far; ready for the next node or edge.
    std::vector<GraphSpell> take() {
        close();
        first_.reset();
        return std::exchange(spells_, {});
    }

    [[nodiscard]] std::int64_t first() const { return first_.value_or(0); }

  private:
    void close() {
        if (open_) {
            spells_.push_back({iso_time(time_of(start_)), stop_ ? iso_time(time_of(*stop_)) : std::string()});
            open_ = false;
        }
    }

    bool open_ = false;
    std::int64_t start_ = 0;
    std::optional<std::int64_t> stop_;
    std::optional<std::int64_t> first_;
    std::vector<GraphSpell> spells_;
};

void fill_node(GraphNode& node, const Statement& row) {
    const std::int64_t id = row.integer(0);
    if (row.is_null(3)) {
        // Recorded as a member only: no list names it.
        node.person = TUser{};
        set_friend_id(node.person, id);
    } else {
        node.person = make_friend(id, row.text(3), row.text(4));
    }
    node.member = row.integer(5) != 0;
    node.state = row.is_null(6) ? "active" : std::string(row.text(6));
}

// A person on `count` lists: the members are listings[first, first + count). Its names run in
// SharedPeople::names from `names` to the next person's: the first `first_size` bytes the first
// name, the rest the last name. One string for everyone: a person costs no allocation of its own.
struct SharedPerson {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t names = 0;
    std::size_t first_size = 0;
};

struct SharedPeople {
    std::vector<SharedPerson> people;  // ascending id
    std::string names;
    std::size_t most = 0;  // the largest count
};

SharedPeople shared_people(const std::vector<Listing>& listings, std::size_t least) {
    SharedPeople shared;
    // Room for as many as there can be: pages never filled cost nothing, a vector grown step by
    // step copies itself into new ones each time.
    shared.people.reserve(listings.size() / least + 1);
    for (std::size_t first = 0; first < listings.size();) {
        std::size_t end = first + 1;
        while (end < listings.size() && listings[end].person == listings[first].person) {
            ++end;
        }
        if (end - first >= least) {
            shared.people.push_back({.first = first, .count = end - first});
            shared.most = std::max(shared.most, end - first);
        }
        first = end;
    }
    return shared;
}

// Gives each shared person its names in one pass over the people between the first and last id;
// a person the history holds no name of is dropped, as a join would drop it.
void name_people(Database& db, const std::vector<Listing>& listings, SharedPeople& shared) {
    if (shared.people.empty()) {
        return;
    }
    const auto id_of = [&listings](const SharedPerson& person) { return listings[person.first].person; };
    Statement names = db.prepare(names_sql);
    names.bind(1, id_of(shared.people.front())).bind(2, id_of(shared.people.back()));
    shared.names.reserve(shared.people.size() * 64);  // most names are shorter; a longer one grows it
    std::size_t kept = 0;
    auto person = shared.people.begin();
    while (person != shared.people.end() && names.step()) {
        const std::int64_t id = names.integer(0);
        while (person != shared.people.end() && id_of(*person) < id) {
            ++person;
        }
        if (person == shared.people.end() || id_of(*person) != id) {
            continue;
        }
        const std::string_view first_name = names.text(1);
        person->names = shared.names.size();
        person->first_size = first_name.size();
        shared.names.append(first_name).append(names.text(2));
        shared.people[kept++] = *person++;
    }
    shared.people.resize(kept);
}

// The people's order: the most shared first, then by id (a counting sort: the counts are small).
std::vector<std::size_t> most_shared_first(const SharedPeople& shared) {
    std::vector<std::size_t> starts(shared.most + 2, 0);
    for (const SharedPerson& person : shared.people) {
        ++starts[shared.most - person.count + 1];
    }
    for (std::size_t k = 1; k < starts.size(); ++k) {
        starts[k] += starts[k - 1];
    }
    std::vector<std::size_t> order(shared.people.size());
    for (std::size_t i = 0; i < shared.people.size(); ++i) {
        order[starts[shared.most - shared.people[i].count]++] = i;
    }
    return order;
}

}  // namespace

void HistoryReader::check_members(const std::vector<std::int64_t>& members, std::optional<HistoryTime> at) {
    for (const std::int64_t member : members) {
        if (at) {
            (void)list_at(member, at);  // throws as list does for a time before the first list
        } else {
            check_recorded(member);
        }
    }
}

Statement HistoryReader::selection(std::string_view sql, const GraphQuery& query) {
    Statement statement = db_->prepare(sql);
    statement.bind(
        1, query.at ? query.at->time_since_epoch().count() : std::numeric_limits<std::int64_t>::max());
    if (query.members.empty()) {
        statement.bind_null(2);
    } else {
        statement.bind(2, json_id_array(query.members));
    }
    return statement;
}

void HistoryReader::graph(const GraphQuery& query, const std::function<void(const GraphNode&)>& each_node,
                          const std::function<void(const GraphEdge&)>& each_edge) {
    check_members(query.members, query.at);
    GraphNode node;
    Spells spells;
    std::optional<std::int64_t> node_id;
    Statement nodes = selection(nodes_sql(db_->sql(), query.dynamic), query);
    while (nodes.step()) {
        if (node_id != nodes.integer(0)) {
            if (node_id) {
                node.spells = spells.take();
                each_node(node);
            }
            node_id = nodes.integer(0);
            fill_node(node, nodes);
        }
        if (query.dynamic) {
            spells.add(nodes.integer(1), optional_integer(nodes, 2));
        }
    }
    if (node_id) {
        node.spells = spells.take();
        each_node(node);
    }

    GraphEdge edge;
    std::optional<std::pair<std::int64_t, std::int64_t>> pair;
    Statement edges = selection(edges_sql(db_->sql(), query.dynamic), query);
    // Most friendships were first seen on one of a few nights: each time is written out once.
    std::optional<std::int64_t> since;
    const auto hand_over = [&] {
        edge.source = std::to_string(pair->first);
        edge.target = std::to_string(pair->second);
        if (since != spells.first()) {
            since = spells.first();
            edge.since = iso_time(time_of(*since));
        }
        edge.spells = spells.take();
        if (!query.dynamic) {
            edge.spells.clear();
        }
        each_edge(edge);
    };
    while (edges.step()) {
        const std::pair<std::int64_t, std::int64_t> next{edges.integer(0), edges.integer(1)};
        if (pair != next) {
            if (pair) {
                hand_over();
            }
            pair = next;
        }
        spells.add(edges.integer(2), optional_integer(edges, 3));
    }
    if (pair) {
        hand_over();
    }
}

std::size_t HistoryReader::common(const GraphQuery& query, std::size_t least,
                                  const std::function<void(const SharedFriend&)>& each) {
    check_members(query.members, query.at);
    Statement count = selection(selected_members_sql(db_->sql()) + std::string(members_and_lines_sql), query);
    if (!count.step()) {
        return 0;
    }
    const auto members = static_cast<std::size_t>(count.integer(0));
    if (members < least) {
        return members;
    }
    std::vector<Listing> listings;
    listings.reserve(reserved_listings(count.integer(1)));
    // Who lists whom, counted here rather than grouped in SQL: sorting the pairs in memory is
    // several times faster than the engines' GROUP BY.
    Statement pairs = selection(listings_sql(db_->sql()), query);
    while (pairs.step()) {
        listings.push_back({pairs.integer(0), pairs.integer(1)});
    }
    std::sort(listings.begin(), listings.end());
    SharedPeople shared = shared_people(listings, least);
    name_people(*db_, listings, shared);

    SharedFriend out;
    const std::string_view names(shared.names);
    for (const std::size_t i : most_shared_first(shared)) {
        const SharedPerson& person = shared.people[i];
        const std::size_t last = person.names + person.first_size;
        const std::size_t stop = i + 1 < shared.people.size() ? shared.people[i + 1].names : names.size();
        out.person = make_friend(listings[person.first].person, names.substr(person.names, person.first_size),
                                 names.substr(last, stop - last));
        out.members.clear();
        for (std::size_t m = person.first; m < person.first + person.count; ++m) {
            out.members.push_back(listings[m].member);
        }
        each(out);
    }
    return members;
}

}  // namespace vkf
