#include "cli/friend_list_export.h"

#include "export/friend_list_text.h"
#include "lookup/vk_api_error.h"

#include <charconv>
#include <optional>

namespace vkf {

namespace {

// Waits until the pacer lets the next request go and books its start; false when a stop came first.
bool wait_for_turn(RequestPacer& pacer, const ExportServices& services) {
    for (auto wait = pacer.wait_at(services.now()); wait > RequestPacer::Clock::duration::zero();
         wait = pacer.wait_at(services.now())) {
        if (!services.pause(wait)) {
            return false;
        }
    }
    if (services.stop_signal() != 0) {
        return false;
    }
    pacer.starting(services.now());
    return true;
}

// A member's list as the reply gave it.
struct MemberList {
    TUsers users;
    std::chrono::sys_seconds read_at;  // when the reply was in, for the history
    std::int64_t count = 0;            // the service's own count
};

// The count in the search's caption ("Найдено N друзей"): the one number in it.
std::int64_t count_in(std::string_view caption) {
    const auto start = caption.find_first_of("-0123456789");
    std::int64_t count = 0;
    if (start != std::string_view::npos) {
        (void)std::from_chars(caption.data() + start, caption.data() + caption.size(), count);
    }
    return count;
}

// The member's friends, or nothing when a stop came before a request could go out. Throws the
// failure the user reads: the last refusal when every try was refused.
std::optional<MemberList> friends_of(const std::string& id, const std::string& access_token,
                                     RequestPacer& pacer, const ExportServices& services) {
    for (int retry = 0;; ++retry) {
        if (!wait_for_turn(pacer, services)) {
            return std::nullopt;
        }
        try {
            MemberList list;
            const HttpGet get = [&](const std::string& url, std::string_view secret) {
                std::string body = services.get(url, secret);
                list.read_at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
                return body;
            };
            search_friends(id, access_token, get, list.users,
                           [&list](const std::string& caption) { list.count = count_in(caption); });
            return list;
        } catch (const VkApiError& refusal) {
            if (refusal.code() != too_many_requests || retry == refusal_retries) {
                throw;
            }
        }
        if (!services.pause(refusal_wait)) {
            return std::nullopt;
        }
    }
}

}  // namespace

ExportTally export_friend_lists(const std::vector<std::string>& ids, const std::string& access_token,
                                int rate, const ExportServices& services, Progress& progress) {
    ExportTally tally;
    tally.members = ids.size();
    RequestPacer pacer(rate);
    for (const std::string& id : ids) {
        try {
            const std::optional<MemberList> list = friends_of(id, access_token, pacer, services);
            if (!list) {
                break;
            }
            services.save(id, friend_list_text(list->users));
            services.record(id, list->read_at, list->count, list->users);
            ++tally.saved;
            progress.saved(tally.saved + tally.failed, tally.members, id, list->users.size());
        } catch (const std::exception& error) {
            ++tally.failed;
            progress.failed(id, error.what());
        }
        if (services.stop_signal() != 0) {
            break;
        }
    }
    // A stop is told even when it came with the last member: whoever ran the program (a shell's loop,
    // a job) learns it was interrupted and stops too.
    tally.stop_signal = services.stop_signal();
    progress.finished(tally);
    return tally;
}

}  // namespace vkf
