#pragma once
// The members of a run on their way to requests: new ones in the order given, and those whose
// lists go on past a page, which come first in the next batch so that few lists are ever half read.
#include "friends/friend_record.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vkf {

// One member between requests.
struct MemberWork {
    std::string id;                      // as its file is named
    std::optional<std::int64_t> number;  // the id as a number, when it fits in 64 bits
    std::int32_t offset = 0;             // where the next page of the list starts
    std::int32_t count = 0;              // the service's count, as its first page gave it
    TUsers friends;                      // the pages read so far, joined in the service's order
    // The ids in `friends`, once a second page comes: a friend is never listed twice.
    std::unordered_set<std::string> read;
    bool friend_of_member = false;  // --depth=2: asked as a friend of a member given
};

class MemberQueue {
  public:
    // `ids` must outlive the queue.
    explicit MemberQueue(const std::vector<std::string>& ids) : ids_(ids) {}

    // The members of the next request, at most `size`: those with a page to come first, then new
    // ones, each new one only when `skip` says it is not to be skipped. A member whose id does not
    // fit in 64 bits cannot be named in a batch's code, so it goes alone. Empty when all are done.
    std::vector<MemberWork> next_batch(std::size_t size,
                                       const std::function<bool(const std::string& id)>& skip);

    // Takes back a member whose list goes on, for a coming batch.
    void page_later(MemberWork member) { paging_.push_back(std::move(member)); }

    // --depth=2: the friends on a member's list, to be asked for after the members given, each
    // person once: one given or already added is left out. Returns how many were added. Only their
    // ids wait here.
    std::size_t add_friends(const TUsers& friends);

  private:
    std::optional<MemberWork> next_new(const std::function<bool(const std::string& id)>& skip);

    const std::vector<std::string>& ids_;
    std::size_t next_new_ = 0;
    std::deque<MemberWork> paging_;
    std::optional<MemberWork> held_back_;     // a new member that has to wait for a batch of its own
    std::deque<std::int64_t> friends_;        // --depth=2: friends still to ask
    std::unordered_set<std::int64_t> asked_;  // every person given or added, once friends come in
};

}  // namespace vkf
