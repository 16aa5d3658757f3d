#include "cli/friend_list_export.h"

#include "export/friend_list_text.h"
#include "lookup/vk_api_error.h"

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

// The member's friends, or nothing when a stop came before a request could go out. Throws the
// failure the user reads: the last refusal when every try was refused.
std::optional<TUsers> friends_of(const std::string& id, const std::string& access_token, RequestPacer& pacer,
                                 const ExportServices& services) {
    for (int retry = 0;; ++retry) {
        if (!wait_for_turn(pacer, services)) {
            return std::nullopt;
        }
        try {
            TUsers users;
            search_friends(id, access_token, services.get, users, [](const std::string& /*caption*/) {});
            return users;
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
            const std::optional<TUsers> friends = friends_of(id, access_token, pacer, services);
            if (!friends) {
                break;
            }
            services.save(id, friend_list_text(*friends));
            ++tally.saved;
            progress.saved(tally.saved + tally.failed, tally.members, id, friends->size());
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
