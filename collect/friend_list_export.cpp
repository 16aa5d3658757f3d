#include "collect/friend_list_export.h"

#include "collect/batch_asker.h"
#include "collect/list_paging.h"
#include "collect/member_queue.h"

#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vkf {

namespace {

// A later page's friends not read before, added to the list. A service that ignores where a page
// starts sends the same friends again; kept, they would stand in the file twice, so a page that
// brings nobody new ends the list as a failure.
void add_later_page(MemberWork& member, TUsers& page) {
    if (member.read.empty()) {
        member.read.reserve(member.friends.size() + page.size());
        for (const TUser& user : member.friends) {
            member.read.insert(user.Id);
        }
    }
    const std::size_t before = member.friends.size();
    for (TUser& user : page) {
        if (member.read.insert(user.Id).second) {
            member.friends.push_back(std::move(user));
        }
    }
    if (member.friends.size() == before && !page.empty()) {
        throw std::runtime_error("The friend list from VK repeats itself: its page from friend " +
                                 std::to_string(member.offset) + " on brings no friend not read before.");
    }
}

// Takes a member's page in; true when the list is whole, false when a page is still to come.
// Throws the failure the user reads for the member.
bool take_page(MemberWork& member, CallResult& result) {
    if (result.failure) {
        throw std::runtime_error(*result.failure);
    }
    FriendsPage& page = result.page;
    if (member.offset == 0) {
        member.count = page.count;
    }
    const std::size_t got = page.friends.size();
    if (member.friends.empty() && member.offset == 0) {
        member.friends.swap(page.friends);
    } else {
        add_later_page(member, page.friends);
    }
    const std::optional<std::int32_t> next = next_page_offset(page.count, member.offset, got);
    if (!next) {
        return true;
    }
    member.offset = *next;
    return false;
}

// The run's state between requests.
class ExportRun {
  public:
    ExportRun(const std::vector<std::string>& ids, const std::string& access_token,
              const ExportSettings& settings, const ExportServices& services)
        : settings_(settings),
          services_(services),
          queue_(ids),
          asker_(access_token, settings.rate, services) {
        tally_.members = ids.size();
    }

    ExportTally run() {
        const auto skip = [this](const std::string& id) {
            if (services_.already_saved && services_.already_saved(id)) {
                ++tally_.skipped;
                not_saved(id);
                return true;
            }
            return false;
        };
        while (services_.stop_signal() == 0) {
            std::vector<MemberWork> batch = queue_.next_batch(settings_.batch, skip);
            if (batch.empty()) {
                break;
            }
            // Each member's page is taken in (and a whole list saved) as soon as it is read; a member
            // that a stop kept from being asked is left as it was.
            asker_.ask(batch, [&](std::size_t index, CallResult& result) {
                finish_page(std::move(batch[index]), result);
            });
        }
        // A stop is told even when it came with the last member: whoever ran the program (a shell's
        // loop, a job) learns it was interrupted and stops too.
        tally_.stop_signal = services_.stop_signal();
        finish_saving();
        if (services_.progress != nullptr) {
            services_.progress->finished(tally_);
        }
        return tally_;
    }

  private:
    void finish_page(MemberWork member, CallResult& result) {
        try {
            if (!take_page(member, result)) {
                queue_.page_later(std::move(member));
                return;
            }
            // The list was read whole with its last page, just now.
            const auto read_at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
            services_.save(member.id, settings_.member_column
                                          ? table_rows(settings_.format, member.friends, member.id)
                                          : list_text(settings_.format, member.friends));
            if (services_.record) {
                services_.record(member.id, read_at, member.count, member.friends);
            }
            ++tally_.saved;
            if (settings_.depth == 2 && !member.friend_of_member) {
                tally_.members += queue_.add_friends(member.friends);
            }
            if (services_.progress != nullptr) {
                services_.progress->saved(done(), tally_.members, member.id, member.friends.size());
            }
        } catch (const std::exception& error) {
            // A friend's list that cannot be read (private, deleted, banned) is what a network of
            // friends holds many of: counted, not a failure of the run.
            if (member.friend_of_member) {
                ++tally_.hidden;
            } else {
                ++tally_.failed;
                if (services_.progress != nullptr) {
                    services_.progress->failed(member.id, error.what());
                }
            }
            not_saved(member.id);
        }
    }

    // A list saved into one table is in place only once the table is; a table that cannot be
    // finished keeps none of them, and the summary must not say they were saved.
    void finish_saving() {
        if (!services_.finish) {
            return;
        }
        try {
            services_.finish(tally_.saved);
        } catch (const std::exception& error) {
            if (tally_.saved == 0) {
                return;  // nothing was claimed, and each failure has had its line
            }
            tally_.failed += std::exchange(tally_.saved, 0);
            if (services_.progress != nullptr) {
                services_.progress->lost(error.what());
            }
        }
    }

    void not_saved(const std::string& id) const {
        if (services_.not_saved) {
            services_.not_saved(id);
        }
    }

    [[nodiscard]] std::size_t done() const {
        return tally_.saved + tally_.failed + tally_.skipped + tally_.hidden;
    }

    const ExportSettings& settings_;
    const ExportServices& services_;
    MemberQueue queue_;
    BatchAsker asker_;
    ExportTally tally_;
};

}  // namespace

ExportTally export_friend_lists(const std::vector<std::string>& ids, const std::string& access_token,
                                const ExportSettings& settings, const ExportServices& services) {
    return ExportRun(ids, access_token, settings, services).run();
}

}  // namespace vkf
