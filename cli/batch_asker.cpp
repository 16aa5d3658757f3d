#include "cli/batch_asker.h"

#include "http/http_errors.h"
#include "lookup/batch_search.h"
#include "lookup/vk_api_error.h"

#include <string_view>

namespace vkf {

namespace {

// Each of `results` failed with `message`.
void fail_all(std::span<std::optional<CallResult>> results, const std::string& message) {
    for (std::optional<CallResult>& result : results) {
        result.emplace().failure = message;
    }
}

// The client refuses a reply past its size limit: for a batch, a sign to ask for less at a time.
bool is_too_large_reply(const std::exception& error) {
    return std::string_view(error.what()) == reply_too_large;
}

}  // namespace

std::vector<std::optional<CallResult>> BatchAsker::ask(std::span<const MemberWork> members) {
    std::vector<std::optional<CallResult>> results(members.size());
    ask_part(members, results);
    return results;
}

void BatchAsker::ask_part(std::span<const MemberWork> members, std::span<std::optional<CallResult>> results) {
    if (request(members, results) != Answer::too_large) {
        return;
    }
    const std::size_t half = (members.size() + 1) / 2;
    ask_part(members.first(half), results.first(half));
    if (services_.stop_signal() == 0) {
        ask_part(members.subspan(half), results.subspan(half));
    }
}

BatchAsker::Answer BatchAsker::request(std::span<const MemberWork> members,
                                       std::span<std::optional<CallResult>> results) {
    const bool batch = members.size() > 1;
    for (int retry = 0;; ++retry) {
        if (!wait_for_turn()) {
            return Answer::stopped;
        }
        try {
            std::vector<CallResult> answers = sent(members);
            for (std::size_t i = 0; i < results.size(); ++i) {
                results[i] = std::move(answers[i]);
            }
            return Answer::given;
        } catch (const VkApiError& refusal) {
            if (refusal.code() == runtime_error && batch) {
                return Answer::too_large;
            }
            if (refusal.code() != too_many_requests || retry == refusal_retries) {
                fail_all(results, refusal.what());
                return Answer::given;
            }
        } catch (const std::exception& error) {
            if (batch && is_too_large_reply(error)) {
                return Answer::too_large;
            }
            fail_all(results, error.what());
            return Answer::given;
        }
        if (!services_.pause(refusal_wait)) {
            return Answer::stopped;
        }
    }
}

// send, and the pacer told when the request ended, however it ended.
std::vector<CallResult> BatchAsker::sent(std::span<const MemberWork> members) {
    std::vector<CallResult> answers;
    try {
        answers = send(members);
    } catch (...) {
        pacer_.finished(services_.now());
        throw;
    }
    pacer_.finished(services_.now());
    return answers;
}

std::vector<CallResult> BatchAsker::send(std::span<const MemberWork> members) {
    if (members.size() == 1) {
        const MemberWork& member = members.front();
        std::vector<CallResult> answer(1);
        answer.front().page = ask_friends_page(member.id, member.offset, access_token_, services_.get);
        return answer;
    }
    std::vector<FriendsCall> calls;
    calls.reserve(members.size());
    for (const MemberWork& member : members) {
        // Only members whose ids are numbers of 64 bits are ever put in a batch.
        calls.push_back(FriendsCall{member.number.value_or(0), member.offset});
    }
    return ask_friends_batch(calls, access_token_, services_.get);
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
