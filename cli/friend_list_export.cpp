#include "cli/friend_list_export.h"

#include "cli/batch_asker.h"
#include "cli/list_paging.h"
#include "cli/member_queue.h"

#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace vkf {

namespace {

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
    if (member.friends.empty()) {
        member.friends.swap(page.friends);
    } else {
        member.friends.insert(member.friends.end(), std::make_move_iterator(page.friends.begin()),
                              std::make_move_iterator(page.friends.end()));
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
              const ExportSettings& settings, const ExportServices& services, Progress& progress)
        : settings_(settings),
          services_(services),
          progress_(progress),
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
        progress_.finished(tally_);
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
            progress_.saved(done(), tally_.members, member.id, member.friends.size());
        } catch (const std::exception& error) {
            // A friend's list that cannot be read (private, deleted, banned) is what a network of
            // friends holds many of: counted, not a failure of the run.
            if (member.friend_of_member) {
                ++tally_.hidden;
            } else {
                ++tally_.failed;
                progress_.failed(member.id, error.what());
            }
            not_saved(member.id);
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
    Progress& progress_;
    MemberQueue queue_;
    BatchAsker asker_;
    ExportTally tally_;
};

}  // namespace

ExportTally export_friend_lists(const std::vector<std::string>& ids, const std::string& access_token,
                                const ExportSettings& settings, const ExportServices& services,
                                Progress& progress) {
    return ExportRun(ids, access_token, settings, services, progress).run();
}

}  // namespace vkf
