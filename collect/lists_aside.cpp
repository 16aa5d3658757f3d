#include "collect/lists_aside.h"

#include <iterator>
#include <utility>

namespace vkf {

namespace {

// The service's own rate: at it, each request's lists are flushed as a group of their own.
constexpr int service_rate = 3;
// Faster, a group gathers lists for at most this long.
constexpr auto longest_group = std::chrono::seconds(1);

}  // namespace

void ListsAside::add(WrittenAside list) {
    if (aside_.empty()) {
        started_ = services_.now();
    }
    kept_friends_ += list.users.size();
    aside_.push_back(std::move(list));
}

bool ListsAside::due_after(RequestPacer::Clock::duration request) const {
    if (aside_.empty()) {
        return false;
    }
    if (rate_ > 0 && rate_ <= service_rate) {
        return true;
    }
    return services_.now() - started_ + request >= longest_group;
}

RequestPacer::Clock::duration ListsAside::time_left() const {
    return started_ + longest_group - services_.now();
}

std::vector<AsideOutcome> ListsAside::put_in_place() {
    std::vector<AsideOutcome> outcomes = take_under_way();
    if (aside_.empty()) {
        return outcomes;
    }
    std::vector<WrittenAside> group;
    group.swap(aside_);
    kept_friends_ = 0;
    std::vector<AsideOutcome> more = outcomes_of(std::move(group));
    outcomes.insert(outcomes.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    return outcomes;
}

std::vector<AsideOutcome> ListsAside::put_in_place_soon() {
    // At the service's rate each request's lists are told as soon as they are in place.
    if (!services_.seal_group || (rate_ > 0 && rate_ <= service_rate)) {
        return put_in_place();
    }
    std::vector<AsideOutcome> outcomes = take_under_way();
    if (!aside_.empty()) {
        under_way_.swap(aside_);
        kept_friends_ = 0;
        services_.seal_group();
    }
    return outcomes;
}

std::vector<AsideOutcome> ListsAside::take_under_way() {
    if (under_way_.empty()) {
        return {};
    }
    std::vector<WrittenAside> group;
    group.swap(under_way_);
    return outcomes_of(std::move(group));
}

// Puts the oldest group sealed in place, or, with none sealed, the lists saved since: `group`.
// Only the lists written aside are the services' group; a member failed meanwhile keeps its failure.
std::vector<AsideOutcome> ListsAside::outcomes_of(std::vector<WrittenAside> group) {
    const std::vector<GroupMember> ended = services_.put_in_place();
    std::size_t next = 0;
    std::vector<AsideOutcome> outcomes;
    outcomes.reserve(group.size());
    for (WrittenAside& list : group) {
        std::optional<std::string> failure = list.failure;
        if (!failure) {
            const std::size_t i = next++;
            if (i >= ended.size() || ended[i].key != list.id) {
                failure = "Stream write error";
            } else {
                failure = ended[i].failure;
            }
        }
        outcomes.push_back(AsideOutcome{std::move(list), std::move(failure)});
    }
    return outcomes;
}

}  // namespace vkf
