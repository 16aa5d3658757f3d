/*
 * Batches are filled from three sources in turn: members with pages still to read, the ids given,
 * then friends gathered from lists already read. The caller alternates next_batch with page_later
 * and add_friends, which feed the first and last of these. A new member that cannot share the
 * current batch waits in held_back_ for the next one.
 */
#include "collect/member_queue.h"

#include "friends/id_number.h"

#include <utility>

namespace vkf {

namespace {

// Adds `member` unless the batch must stay as it is; false when it was not added.
bool add(std::vector<MemberWork>& batch, MemberWork& member) {
    // Checking the front is enough: a member without a number enters only an empty batch, then
    // keeps all others out.
    const bool alone = !member.number;
    if (!batch.empty() && (alone || !batch.front().number)) {
        return false;
    }
    batch.push_back(std::move(member));
    return true;
}

}  // namespace

std::optional<MemberWork> MemberQueue::next_new(const std::function<bool(const std::string& id)>& skip) {
    if (held_back_) {
        // It has already passed `skip` and left its source, so it is handed out before anything
        // else is taken.
        return std::exchange(held_back_, std::nullopt);
    }
    while (next_new_ < ids_.size()) {
        const std::string& id = ids_[next_new_++];
        if (!skip || !skip(id)) {
            return MemberWork{id, id_number(id), 0, 0, {}, {}, false};
        }
    }
    while (!friends_.empty()) {
        const std::int64_t number = friends_.front();
        friends_.pop_front();
        std::string id = std::to_string(number);
        if (!skip || !skip(id)) {
            return MemberWork{std::move(id), number, 0, 0, {}, {}, true};
        }
    }
    return std::nullopt;
}

std::size_t MemberQueue::add_friends(const TUsers& friends) {
    if (asked_.empty()) {
        for (const std::string& id : ids_) {
            if (const auto number = id_number(id)) {
                asked_.insert(*number);
            }
        }
    }
    std::size_t added = 0;
    for (const TUser& user : friends) {
        const auto number = id_number(user.Id);
        // Insertion fails for a person already known, so a friend on two lists is queued and
        // counted once.
        if (number && asked_.insert(*number).second) {
            friends_.push_back(*number);
            ++added;
        }
    }
    return added;
}

std::vector<MemberWork> MemberQueue::next_batch(std::size_t size,
                                                const std::function<bool(const std::string& id)>& skip) {
    std::vector<MemberWork> batch;
    while (batch.size() < size && !paging_.empty()) {
        // A refused member is not moved from and stays at the front of paging_ for the next batch.
        if (!add(batch, paging_.front())) {
            return batch;
        }
        paging_.pop_front();
    }
    while (batch.size() < size) {
        std::optional<MemberWork> member = next_new(skip);
        if (!member) {
            break;
        }
        if (!add(batch, *member)) {
            held_back_ = std::move(member);
            break;
        }
    }
    return batch;
}

}  // namespace vkf
