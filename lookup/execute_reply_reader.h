#pragma once
// The reply to an execute request, in which up to 25 friends.get calls answer at once, each result
// under the member and the offset it was asked for (see execute_code):
//   {"response": [{"id": 1, "offset": 0, "friends": <list>}, {"id": 2, "offset": 0, "friends": false}, ...],
//    "execute_errors": [{"method": "friends.get", "error_code": 30, "error_msg": "..."}, ...]}
// Each <list> is what a friends.get reply holds in its `response`; false stands for a call that
// failed, and the reasons come in execute_errors, in the order of the failed calls.
#include "friends/friend_record.h"
#include "lookup/vk_addresses.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// One page of a member's friends: the service's count of them all, and the friends this page holds.
struct FriendsPage {
    std::int32_t count = 0;
    TUsers friends;  // in the service's order
};

// One call's answer in a batch: its page, or why it failed.
struct CallResult {
    std::optional<std::string> failure;  // the sentence the user reads, when the call failed
    FriendsPage page;
};

// When a call's false has no execute_errors entry to go with it.
inline constexpr std::string_view no_reason_given =
    "The reply from VK marks this member's list as failed without saying why.";

// When a reply with `response` twice cannot be read in one pass past a list already handed over:
// the calls after it are not read from what may be another copy of the lists.
inline constexpr std::string_view not_read_past_a_list =
    "The reply from VK could not be read past an earlier member's list.";

// When a call's element holds the list of another member, or another part of the list, than the
// call asked for: "The reply from VK holds the list of member 1050 where the list of member 1025
// was asked for." A part after the first is "the list of member 1025 from offset 5000".
std::string another_list(std::int64_t id, std::int64_t offset, const FriendsCall& asked);

// When a call's element does not say whose list it holds, or from which offset.
std::string unnamed_list(const FriendsCall& asked);

// Takes one call's result, which it may move from. Must not throw.
using CallDone = std::function<void(std::size_t call, CallResult& result)>;

// Reads the reply to an execute of `calls` and gives each call its result. A call's element must
// name the member and the offset of the call asked at its place: one that names another fails that
// call with another_list, one that names none with unnamed_list, whatever its list holds. Each list
// is read as a friends.get reply's `response` is read: straight from the text into records
// when the reply has the usual shape, else through the whole document, by the same rules and with
// the same messages; but once the quick road has taken an element, the calls after it are read
// through the document only when the reply has one `response` (else they fail with
// not_read_past_a_list). A list is given as soon as its element has been read, so that a batch's
// lists need never all be held at once; failures come once the whole reply has been read: the k-th
// false takes its reason from the k-th execute_errors entry whose method is friends.get ("VK API
// error 30: This profile is private"). A list that cannot be read, a false without a reason and a
// call the reply has no element for fail that call alone. A name that holds half of a UTF-16
// surrogate pair is read with U+FFFD in its place. Throws for the reply as a whole (a syntax error,
// the service's refusal of the whole request as VkApiError, a reply without its response list);
// the calls not given a result by then get none. A refusal is found before any list is given.
void read_execute_reply(std::string_view text, std::span<const FriendsCall> calls, const CallDone& done);

// The same, the results gathered in call order.
std::vector<CallResult> read_execute_reply(std::string_view text, std::span<const FriendsCall> calls);

}  // namespace vkf
