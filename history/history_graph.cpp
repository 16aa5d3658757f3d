// The graph of the members' lists and the friends they share, read from the history as they are
// written out: rows come sorted from SQLite, so no more than one person or one pair is held here.
#include "friends/friend_builder.h"
#include "history/history_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace vkf {

namespace {

// The members a question is about: the ones given (every recorded one when none) with a list at
// or before ?1. ?2 is the ids given as a JSON array, or NULL.
std::string selected_sql(const HistorySql& sql) {
    return "WITH sel(id) AS (SELECT DISTINCT member_id FROM snapshot WHERE first_read <= ?1 AND (" +
           std::string(sql.no_members) + " OR member_id" + std::string(sql.in_members) + ")) ";
}

// A friendship as it stood at ?1.
constexpr std::string_view standing =
    "f.member_id IN (SELECT id FROM sel) AND f.seen <= ?1 AND (f.gone IS NULL OR f.gone > ?1)";

// Each person's state in the latest of the members' lists at or before ?1 that recorded one.
constexpr std::string_view person_columns = R"sql(
  p.first_name, p.last_name,
  CASE WHEN EXISTS (SELECT 1 FROM snapshot s WHERE s.member_id = people.id) THEN 1 ELSE 0 END,
  (SELECT st.state FROM friend_state st WHERE st.friend_id = people.id AND st.since <= ?1
   AND st.member_id IN (SELECT id FROM sel) ORDER BY st.since DESC LIMIT 1)
)sql";

std::string nodes_sql(const HistorySql& sql, bool dynamic) {
    if (!dynamic) {
        return selected_sql(sql) +
               ", people(id) AS (SELECT id FROM sel UNION SELECT f.friend_id FROM friendship f WHERE " +
               std::string(standing) + ") SELECT people.id, NULL, NULL, " + std::string(person_columns) +
               " FROM people LEFT JOIN person p ON p.id = people.id ORDER BY people.id";
    }
    // A member is there from its first list on; a friend while it is on one of the lists.
    return selected_sql(sql) +
           ", people(id, start, stop) AS (SELECT member_id, MIN(first_read), NULL FROM snapshot WHERE "
           "member_id IN "
           "(SELECT id FROM sel) GROUP BY member_id UNION ALL SELECT f.friend_id, f.seen, f.gone FROM "
           "friendship f WHERE "
           "f.member_id "
           "IN (SELECT id FROM sel)) SELECT people.id, people.start, people.stop, " +
           std::string(person_columns) +
           " FROM people LEFT JOIN person p ON p.id = people.id ORDER BY people.id, people.start";
}

std::string edges_sql(const HistorySql& sql, bool dynamic) {
    const std::string pair =
        "CASE WHEN f.member_id < f.friend_id THEN f.member_id ELSE f.friend_id END AS a, "
        "CASE WHEN f.member_id < f.friend_id THEN f.friend_id ELSE f.member_id END AS b";
    if (!dynamic) {
        return selected_sql(sql) + " SELECT " + pair + ", MIN(f.seen), NULL FROM friendship f WHERE " +
               std::string(standing) + " GROUP BY a, b ORDER BY a, b";
    }
    return selected_sql(sql) + " SELECT " + pair +
           ", f.seen, f.gone FROM friendship f WHERE f.member_id IN (SELECT id FROM sel) ORDER BY a, b, "
           "f.seen";
}

std::string common_sql(const HistorySql& sql) {
    return ", shared(id, k, members) AS (SELECT f.friend_id, count(*), " + std::string(sql.member_list) +
           R"sql( FROM friendship f
  WHERE f.member_id IN (SELECT id FROM sel) AND f.seen <= ?1 AND (f.gone IS NULL OR f.gone > ?1)
  GROUP BY f.friend_id HAVING count(*) >= ?3)
SELECT shared.id, p.first_name, p.last_name, shared.k, shared.members
FROM shared JOIN person p ON p.id = shared.id ORDER BY shared.k DESC, shared.id
)sql";
}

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
        statement.bind(2, member_array(query.members));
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
    const auto hand_over = [&] {
        edge.source = std::to_string(pair->first);
        edge.target = std::to_string(pair->second);
        edge.since = iso_time(time_of(spells.first()));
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
    Statement count = selection(selected_sql(db_->sql()) + " SELECT count(*) FROM sel", query);
    const auto members = static_cast<std::size_t>(count.step() ? count.integer(0) : 0);
    if (members < least) {
        return members;
    }
    // Counted over the friendships alone; the names are joined to the people shared only.
    Statement statement = selection(selected_sql(db_->sql()) + common_sql(db_->sql()), query);
    statement.bind(3, static_cast<std::int64_t>(least));
    SharedFriend shared;
    while (statement.step()) {
        shared.person = make_friend(statement.integer(0), statement.text(1), statement.text(2));
        shared.members.clear();
        const std::string_view ids = statement.text(4);
        for (std::size_t at = 0; at < ids.size();) {
            const std::size_t end = std::min(ids.find(',', at), ids.size());
            std::int64_t id = 0;
            std::from_chars(ids.data() + at, ids.data() + end, id);
            shared.members.push_back(id);
            at = end + 1;
        }
        std::sort(shared.members.begin(), shared.members.end());
        each(shared);
    }
    return members;
}

}  // namespace vkf
