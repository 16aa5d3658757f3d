#pragma once
// A folder's lists written aside (hidden files) and put in place a group at a time, as a database
// commits: at the service's own rate after each request, faster at most a second's worth, so a
// crash loses little of the run's work and `--skip-existing` finds the rest.
#include "collect/export_services.h"
#include "collect/request_pacer.h"
#include "friends/friend_record.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vkf {

// A list written aside, told as saved once its group is in place.
struct WrittenAside {
    std::string id;
    std::chrono::sys_seconds read_at;
    std::int64_t count = 0;
    std::size_t friends = 0;
    TUsers users;                        // kept only for the history
    std::optional<std::string> failure;  // a member failed meanwhile, told in its turn
    bool friend_of_member = false;
};

// How a list of the group ended: in place, or failed with the sentence the user reads.
struct AsideOutcome {
    WrittenAside list;
    std::optional<std::string> failure;
};

// About one long reply's worth of records.
inline constexpr std::size_t most_kept_friends = 10000;

class ListsAside {
  public:
    // `services` must outlive it; `rate` is the run's (0: no limit).
    ListsAside(const ExportServices& services, int rate) : services_(services), rate_(rate) {}

    // Whether lists go aside at all: only where the run puts them in place itself.
    [[nodiscard]] bool grouped() const { return static_cast<bool>(services_.put_in_place); }
    // No list is waiting for its group to be put in place, gathering or under way.
    [[nodiscard]] bool empty() const { return aside_.empty() && under_way_.empty(); }
    // The lists of the group gathering.
    [[nodiscard]] std::size_t size() const { return aside_.size(); }
    // Whether the friends kept for the history reach the most a group may hold: lists kept for
    // their group must not make a run's memory grow with the group.
    [[nodiscard]] bool full() const { return kept_friends_ >= most_kept_friends; }

    void add(WrittenAside list);

    // Whether the group is put in place now, after a request that took `request`: at the
    // service's rate or slower, every request; faster, before the next request would carry the
    // group past a second.
    [[nodiscard]] bool due_after(RequestPacer::Clock::duration request) const;
    // How long the group may still wait, at most (less than zero: overdue).
    [[nodiscard]] RequestPacer::Clock::duration time_left() const;

    // Puts every list added in place and hands back each with how it ended, in the order added.
    std::vector<AsideOutcome> put_in_place();

    // Faster than the service's rate, where the services can: starts putting the group gathering
    // in place while the run goes on, and hands back the lists of the group under way before it,
    // once it is in place. Otherwise as put_in_place.
    std::vector<AsideOutcome> put_in_place_soon();

  private:
    std::vector<AsideOutcome> take_under_way();
    std::vector<AsideOutcome> outcomes_of(std::vector<WrittenAside> group);

    const ExportServices& services_;
    int rate_;
    std::vector<WrittenAside> aside_;
    std::vector<WrittenAside> under_way_;  // sealed, being put in place
    std::size_t kept_friends_ = 0;
    RequestPacer::Clock::time_point started_{};
};

}  // namespace vkf
