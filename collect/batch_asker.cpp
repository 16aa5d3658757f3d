#include "collect/batch_asker.h"

#include "http/http_errors.h"
#include "lookup/batch_search.h"
#include "lookup/vk_addresses.h"
#include "lookup/vk_api_error.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vkf {

void BatchAsker::ask(std::span<const MemberWork> members, const MemberDone& done) {
    ask_part(members, 0, done);
}

void BatchAsker::ask_part(std::span<const MemberWork> members, std::size_t first, const MemberDone& done) {
    if (request(members, first, done) != Answer::too_large) {
        return;
    }
    const std::size_t half = (members.size() + 1) / 2;
    ask_part(members.first(half), first, done);
    if (services_.stop_signal() == 0) {
        ask_part(members.subspan(half), first + half, done);
    }
}

BatchAsker::Answer BatchAsker::request(std::span<const MemberWork> members, std::size_t first,
                                       const MemberDone& done) {
    const bool batch = members.size() > 1;
    std::vector<bool> answered(members.size(), false);
    const auto fail_the_rest = [&](const std::string& message) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!answered[i]) {
                CallResult result;
                result.failure = message;
                done(first + i, result);
            }
        }
        return Answer::given;
    };
    // A whole request's refusal comes before any member's answer; a reply that breaks after some
    // answers fails only the members left, and is neither tried again nor split.
    const auto none_answered = [&] {
        return std::none_of(answered.begin(), answered.end(), [](bool a) { return a; });
    };
    for (int retry = 0;; ++retry) {
        if (!wait_for_turn()) {
            return Answer::stopped;
        }
        try {
            send(members, [&](std::size_t call, CallResult& result) {
                answered[call] = true;
                done(first + call, result);
            });
            return Answer::given;
        } catch (const VkApiError& refusal) {
            if (!none_answered()) {
                return fail_the_rest(refusal.what());
            }
            if (refusal.code() == runtime_error && batch) {
                return Answer::too_large;
            }
            if (refusal.code() != too_many_requests || retry == refusal_retries) {
                return fail_the_rest(refusal.what());
            }
        } catch (const ReplyTooLarge& error) {
            // The client refuses a reply past its size limit: for a batch, a sign to ask for less
            // at a time.
            if (batch && none_answered()) {
                return Answer::too_large;
            }
            return fail_the_rest(error.what());
        } catch (const std::exception& error) {
            return fail_the_rest(error.what());
        }
        if (!services_.pause(refusal_wait)) {
            return Answer::stopped;
        }
    }
}

// The service's GET, the pacer told when the transfer ended, however it ended: what is done with the
// reply afterwards (reading it, saving the lists) is no part of the request the service counts.
std::string BatchAsker::get(const std::string& url, std::string_view secret) {
    std::string body;
    try {
        body = services_.get(url, secret);
    } catch (...) {
        pacer_.finished(services_.now());
        throw;
    }
    pacer_.finished(services_.now());
    return body;
}

namespace {

std::vector<FriendsCall> calls_of(std::span<const MemberWork> members) {
    std::vector<FriendsCall> calls;
    calls.reserve(members.size());
    for (const MemberWork& member : members) {
        // Only members whose ids are numbers of 64 bits are ever put in a batch.
        calls.push_back(FriendsCall{member.number.value_or(0), member.offset});
    }
    return calls;
}

}  // namespace

void BatchAsker::send(std::span<const MemberWork> members, const CallDone& done) {
    if (members.size() == 1) {
        const MemberWork& member = members.front();
        CallResult result;
        result.page = ask_friends_page(member.id, member.offset, access_token_, get_);
        done(0, result);
        return;
    }
    ask_friends_batch(calls_of(members), access_token_, get_, done);
}

std::string BatchAsker::address_of(std::span<const MemberWork> members) const {
    if (members.size() == 1) {
        const MemberWork& member = members.front();
        return member.offset == 0 ? friends_get_url(member.id, access_token_)
                                  : friends_page_url(member.id, member.offset, access_token_);
    }
    return execute_url(calls_of(members), access_token_);
}

// Waits until the pacer lets the next request go and books its start; false when a stop came first.
bool BatchAsker::wait_for_turn() {
    for (auto wait = pacer_.wait_at(services_.now()); wait > RequestPacer::Clock::duration::zero();
         wait = pacer_.wait_at(services_.now())) {
        if (!services_.pause(wait)) {
            return false;
        }
    }
    if (services_.stop_signal() != 0) {
        return false;
    }
    pacer_.starting(services_.now());
    return true;
}

}  // namespace vkf
