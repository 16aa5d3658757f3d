#include "collect/friend_list_export.h"

#include "collect/batch_asker.h"
#include "collect/flush_in_background.h"
#include "collect/list_paging.h"
#include "collect/lists_aside.h"
#include "collect/member_queue.h"
#include "export/save_group.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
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
        // Only the pages needed it; the list is saved without it.
        std::unordered_set<std::string>().swap(member.read);
        return true;
    }
    if (member.offset == 0) {
        // Room for the whole list at once: grown page by page, a long list would for a moment be
        // held twice, its old room and its new.
        member.friends.reserve(std::min(static_cast<std::size_t>(std::max(page.count, 0)), max_list_friends));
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
          asking_(asking_services(services)),
          aside_(services, settings.rate),
          queue_(ids),
          asker_(access_token, settings.rate, asking_) {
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
        try {
            ask_all(skip);
        } catch (...) {
            // What was written is put in place before the program tells the error and ends.
            try {
                put_in_place();
            } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the first error is told
            }
            throw;
        }
        put_in_place();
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
    // The run's services with one change: a group that comes due while a reply is awaited is put
    // in place meanwhile, so a slow reply never holds lists back for long.
    ExportServices asking_services(const ExportServices& services) {
        ExportServices asking = services;
        asking.get = [this](const std::string& url, std::string_view secret) {
            if (aside_.empty()) {
                return services_.get(url, secret);
            }
            // Nothing else touches the group until the reply is back, so the flush runs alone.
            if (!flush_) {
                flush_ = std::make_unique<FlushInBackground>([this] { put_in_place(); });
            }
            flush_->start(aside_.time_left());
            std::string body;
            try {
                body = services_.get(url, secret);
            } catch (...) {
                flush_->call_off();
                throw;
            }
            flush_->finish();
            return body;
        };
        return asking;
    }

    template <typename Skip>
    void ask_all(const Skip& skip) {
        std::vector<MemberWork> next;
        while (services_.stop_signal() == 0) {
            std::vector<MemberWork> batch =
                next.empty() ? queue_.next_batch(settings_.batch, skip) : std::move(next);
            if (batch.empty()) {
                break;
            }
            if (aside_.size() + batch.size() > save_group_most) {
                put_in_place_soon();
            }
            next = ask_next_ahead(skip);
            const auto asked = services_.now();
            // Each member's page is taken in (and a whole list saved) as soon as it is read; a member
            // that a stop kept from being asked is left as it was.
            asker_.ask(batch, [&](std::size_t index, CallResult& result) {
                finish_page(std::move(batch[index]), result);
            });
            if (aside_.due_after(services_.now() - asked)) {
                put_in_place_soon();
            }
        }
    }

    // As fast as it goes, the next batch goes out as soon as this one's reply is read: the service
    // prepares it while that reply is read and saved. Its members are taken now; a member this
    // batch leaves for a later page comes after them. Not after a stop, nor after a reply that is
    // not the lists (a refusal: asked again, this one goes first).
    template <typename Skip>
    std::vector<MemberWork> ask_next_ahead(const Skip& skip) {
        if (settings_.rate != 0 || !services_.send_ahead) {
            return {};
        }
        std::vector<MemberWork> next = queue_.next_batch(settings_.batch, skip);
        if (!next.empty()) {
            // What it asks holds no reference to the run, which may end before the client does.
            services_.send_ahead(asker_.address_of(next),
                                 [stop_signal = services_.stop_signal](std::string_view reply) {
                                     return stop_signal() == 0 && reply.starts_with(R"({"response":)");
                                 });
        }
        return next;
    }

    // Puts the lists written aside in place, then tells each as saved (or failed): a list is told,
    // and recorded in the history, only once its file has its name.
    void put_in_place() { tell(aside_.put_in_place()); }

    // The group gathering goes in place while the next one gathers, where that pays.
    void put_in_place_soon() { tell(aside_.put_in_place_soon()); }

    void tell(const std::vector<AsideOutcome>& outcomes) {
        for (const AsideOutcome& ended : outcomes) {
            const WrittenAside& list = ended.list;
            try {
                if (ended.failure) {
                    throw std::runtime_error(*ended.failure);
                }
                told_saved(list.id, list.read_at, list.count, list.users, list.friends);
            } catch (const std::exception& error) {
                told_failed(list.id, error.what(), list.friend_of_member);
            }
        }
    }

    void told_saved(const std::string& id, std::chrono::sys_seconds read_at, std::int64_t count,
                    const TUsers& users, std::size_t friends) {
        if (services_.record) {
            services_.record(id, read_at, count, users);
        }
        ++tally_.saved;
        if (services_.progress != nullptr) {
            services_.progress->saved(done(), tally_.members, id, friends);
        }
    }

    // A friend's list that cannot be read (private, deleted, banned) is what a network of friends
    // holds many of: counted, not a failure of the run.
    void told_failed(const std::string& id, const std::string& message, bool friend_of_member) {
        if (friend_of_member) {
            ++tally_.hidden;
        } else {
            ++tally_.failed;
            if (services_.progress != nullptr) {
                services_.progress->failed(id, message);
            }
        }
        not_saved(id);
    }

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
            if (settings_.depth == 2 && !member.friend_of_member) {
                tally_.members += queue_.add_friends(member.friends);
            }
            if (aside_.grouped()) {
                aside_.add(WrittenAside{member.id, read_at, member.count, member.friends.size(),
                                        services_.record ? std::move(member.friends) : TUsers{}, std::nullopt,
                                        member.friend_of_member});
                if (aside_.full()) {
                    put_in_place();
                }
                return;
            }
            told_saved(member.id, read_at, member.count, member.friends, member.friends.size());
        } catch (const std::exception& error) {
            if (!aside_.empty()) {
                // Told after the lists saved before it, in the order the members came.
                aside_.add(WrittenAside{member.id, {}, 0, 0, {}, error.what(), member.friend_of_member});
                return;
            }
            told_failed(member.id, error.what(), member.friend_of_member);
        }
    }

    void not_saved(const std::string& id) const {
        if (services_.not_saved) {
            services_.not_saved(id);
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

    [[nodiscard]] std::size_t done() const {
        return tally_.saved + tally_.failed + tally_.skipped + tally_.hidden;
    }

    const ExportSettings& settings_;
    const ExportServices& services_;
    const ExportServices asking_;
    ListsAside aside_;
    std::unique_ptr<FlushInBackground> flush_;  // made at the first request a group waits through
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
