// The report's network at the end of its period and the audience its members share: who lists
// whom is read once and counted in memory, as common counts it; only the people drawn and shared
// are named.
#include "friends/friend_builder.h"
#include "history/report_reading.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace vkf {

namespace {

// A person on `count` lists: the members are listings[first, first + count).
struct Listed {
    std::int64_t person = 0;
    std::size_t first = 0;
    std::size_t count = 0;
    bool member = false;
};

std::vector<Listing> read_listings(Database& db, const ReportQuery& query, const ReportPeriod& period) {
    Statement lines = report_statement(
        db, selected_members_sql(db.sql()) + std::string(members_and_lines_sql), query.members, period.until);
    std::vector<Listing> listings;
    if (lines.step()) {
        listings.reserve(reserved_listings(lines.integer(1)));
    }
    Statement pairs = report_statement(db, listings_sql(db.sql()), query.members, period.until);
    while (pairs.step()) {
        listings.push_back({pairs.integer(0), pairs.integer(1)});
    }
    std::sort(listings.begin(), listings.end());
    return listings;
}

bool more_shared(const Listed& a, const Listed& b) {
    return a.count != b.count ? a.count > b.count : a.person < b.person;
}

bool drawn_before(const Listed& a, const Listed& b) {
    return a.member != b.member ? a.member : more_shared(a, b);
}

// The first `most` of the people handed over, in `Before`'s order, kept as they come: never more
// than twice as many held, however many there are.
template <bool (*Before)(const Listed&, const Listed&)>
class FirstOnes {
  public:
    explicit FirstOnes(std::size_t most) : most_(most) {}

    void add(const Listed& person) {
        kept_.push_back(person);
        if (kept_.size() >= 2 * most_ + 64) {
            trim();
        }
    }

    std::vector<Listed> take() {
        trim();
        std::sort(kept_.begin(), kept_.end(), Before);
        return std::move(kept_);
    }

  private:
    void trim() {
        if (kept_.size() > most_) {
            std::nth_element(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(most_), kept_.end(),
                             Before);
            kept_.resize(most_);
        }
    }

    std::size_t most_;
    std::vector<Listed> kept_;
};

// Hands `each` the members and everyone on at least `least` lists, in ascending id order; returns
// how many people the lists hold.
template <typename Each>
std::int64_t walk_people(const std::vector<Listing>& listings, const std::vector<std::int64_t>& members,
                         std::size_t least, Each each) {
    std::int64_t everyone = 0;
    auto member = members.begin();
    const auto members_before = [&](std::int64_t person) {
        for (; member != members.end() && *member < person; ++member) {
            each(Listed{*member, 0, 0, true});
        }
    };
    for (std::size_t first = 0; first < listings.size();) {
        std::size_t end = first + 1;
        while (end < listings.size() && listings[end].person == listings[first].person) {
            ++end;
        }
        const std::int64_t person = listings[first].person;
        members_before(person);
        const bool is_member = member != members.end() && *member == person;
        if (is_member) {
            ++member;
        }
        if (is_member || end - first >= least) {
            each(Listed{person, first, end - first, is_member});
        }
        ++everyone;
        first = end;
    }
    members_before(std::numeric_limits<std::int64_t>::max());
    return everyone;
}

// The friendships among the people drawn: each listing whose two ends are both drawn.
std::vector<NodePair> friendships_among(const std::vector<Listing>& listings,
                                        const std::vector<Listed>& drawn) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> place;  // by id
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        place.emplace_back(drawn[i].person, static_cast<std::uint32_t>(i));
    }
    std::ranges::sort(place);
    std::vector<NodePair> pairs;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const Listed& person = drawn[i];
        for (std::size_t m = person.first; m < person.first + person.count; ++m) {
            const auto found =
                std::ranges::lower_bound(place, std::pair{listings[m].member, std::uint32_t{0}});
            if (found != place.end() && found->first == listings[m].member) {
                const auto here = static_cast<std::uint32_t>(i);
                pairs.push_back({std::min(here, found->second), std::max(here, found->second)});
            }
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Each drawn person's state at the end, as `graph` gives it (person_state_sql); active when none
// was ever recorded.
void read_states(Database& db, const ReportQuery& query, const ReportPeriod& period, ReportNetwork& network) {
    std::map<std::int64_t, NetworkPerson*> drawn;
    for (NetworkPerson& person : network.people) {
        drawn.emplace(person.id, &person);
    }
    Statement states =
        report_statement(db,
                         selected_members_sql(db.sql()) + "SELECT p.id, " + person_state_sql("p.id") +
                             " FROM (SELECT DISTINCT friend_id AS id FROM friend_state WHERE since <= ?1 AND "
                             "member_id IN (SELECT id FROM sel)) p",
                         query.members, period.until);
    while (states.step()) {
        const auto found = drawn.find(states.integer(0));
        if (found != drawn.end()) {
            found->second->state = states.text(1);
        }
    }
}

TUser unnamed(std::int64_t id) {
    TUser person;
    set_friend_id(person, id);
    return person;
}

}  // namespace

void read_network(Database& db, const ReportQuery& query, const ReportPeriod& period, HistoryReport& report) {
    std::vector<std::int64_t> members;
    for (const MemberCounts& member : report.members) {
        members.push_back(member.id);
    }
    const std::vector<Listing> listings = read_listings(db, query, period);
    FirstOnes<drawn_before> drawing(query.most_drawn);
    FirstOnes<more_shared> sharing(query.most_shared);
    std::size_t qualifying = 0;
    report.people_at_end = walk_people(listings, members, query.least, [&](const Listed& person) {
        ++qualifying;
        drawing.add(person);
        if (person.count >= query.least) {
            sharing.add(person);
        }
    });

    const std::vector<Listed> drawn = drawing.take();
    ReportNetwork& network = report.network;
    network.left_out = qualifying - drawn.size();
    for (const Listed& person : drawn) {
        network.people.push_back(
            {person.person, unnamed(person.person), person.member, "active", person.count});
    }
    network.friendships = friendships_among(listings, drawn);
    read_states(db, query, period, network);

    for (const Listed& person : sharing.take()) {
        SharedFriend out{unnamed(person.person), {}};
        for (std::size_t m = person.first; m < person.first + person.count; ++m) {
            out.members.push_back(listings[m].member);
        }
        report.shared.push_back(std::move(out));
    }
}

}  // namespace vkf
