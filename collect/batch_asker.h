#pragma once
// The requests of a run: one friends.get for a lone member (the window's own request), one execute
// for several; each paced, tried again on the service's refusal 6, and split in halves when the
// answer is too large for one request.
#include "collect/export_services.h"
#include "collect/member_queue.h"
#include "collect/request_pacer.h"
#include "lookup/execute_reply_reader.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// The service's refusals that a request answers to: 6, too many requests per second (worth sending
// again after a while), and 13, the code failed at run time (for a batch, its answer was too large).
inline constexpr int too_many_requests = 6;
inline constexpr int runtime_error = 13;
inline constexpr int refusal_retries = 3;
inline constexpr std::chrono::seconds refusal_wait{1};

class BatchAsker {
  public:
    // At most `rate` requests a second (0: no limit); `access_token` and `services` must outlive it.
    BatchAsker(const std::string& access_token, int rate, const ExportServices& services)
        : access_token_(access_token),
          services_(services),
          pacer_(rate),
          get_([this](const std::string& url, std::string_view secret) { return get(url, secret); }) {}
    BatchAsker(const BatchAsker&) = delete;
    BatchAsker& operator=(const BatchAsker&) = delete;
    BatchAsker(BatchAsker&&) = delete;
    BatchAsker& operator=(BatchAsker&&) = delete;
    ~BatchAsker() = default;

    // Takes the result for members[index], which it may move from. Must not throw.
    using MemberDone = std::function<void(std::size_t index, CallResult& result)>;

    // Asks for the next page of each of `members` and gives each its result as soon as it is read;
    // a member that a stop kept from being asked gets none. A failure of a whole request becomes
    // the failure of each of its members not answered yet, except that refusal 6 is tried again
    // after a second, at most three times, and that a batch whose answer is too large (refusal 13,
    // or more than the client takes) is asked again in two halves, down to members alone.
    void ask(std::span<const MemberWork> members, const MemberDone& done);

    // The address ask sends first for `members`.
    [[nodiscard]] std::string address_of(std::span<const MemberWork> members) const;

  private:
    enum class Answer { given, too_large, stopped };

    void ask_part(std::span<const MemberWork> members, std::size_t first, const MemberDone& done);
    Answer request(std::span<const MemberWork> members, std::size_t first, const MemberDone& done);
    void send(std::span<const MemberWork> members, const CallDone& done);
    std::string get(const std::string& url, std::string_view secret);
    bool wait_for_turn();

    const std::string& access_token_;
    const ExportServices& services_;
    RequestPacer pacer_;
    HttpGet get_;  // get, as the requests are handed it
};

}  // namespace vkf
