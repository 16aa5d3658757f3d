#pragma once
// How the fake API server answers: friends.get looked up by user_id in a folder of sample
// replies, and execute made of such answers, so the end-to-end tests, the demo and the benchmarks
// see the service's shapes without the internet.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vkf::test {

// The service's page: friends.get with names gives at most this many friends from `offset` on.
inline constexpr std::size_t fake_page_size = 5000;
// execute runs at most this many API calls; more is refused with error 13.
inline constexpr std::size_t fake_max_calls = 25;

struct FakeVkLimits {
    // An execute answer larger than this many bytes is refused with error 13 ("Response size is
    // too big"), as the service refuses one; 0: no limit.
    std::size_t max_execute_bytes = 0;
};

// One friends.get call: whose friends, from where.
struct FakeCall {
    std::string user_id;
    std::size_t offset = 0;
};

// The calls a request makes: its one friends.get, or the API.friends.get calls of an execute's
// code in order; nothing for any other request, or code the stand-in does not run.
std::vector<FakeCall> fake_calls_of(const std::string& request);

// Whether the request is an execute.
bool is_execute(const std::string& request);

// The raw reply to one raw request. For friends.get, in `replies`: <user_id>.json is sent as a 200
// JSON reply, <user_id>.http holds a whole reply (status line, headers, blank line, body; line
// ends and Content-Length are filled in), <user_id>.friends holds a number n and makes a list of n
// friends, and default.json answers every other user_id. A list longer than a page, or asked for
// from an offset, is answered a page at a time with its whole count. <user_id>.delay, when there,
// holds a number of seconds to wait before answering (the caller's thread sleeps).
//
// For execute, the code is run as the service runs ours: "return <value>;", each API.friends.get
// call in <value> answered as above and its answer put in its place, the rest of <value> (the id and
// the offset each call's result goes under) as written: {"response":[{"id":1,"offset":0,"friends":
// <response>}, {"id":2,"offset":0,"friends":false}, ...], "execute_errors":[...]}, a refusal
// becoming false and its entry (a stored reply that cannot be parsed here but has the shape
// {"response":...} gives its response as written). Code of any other kind is refused with error 12. More than
// 25 calls, or an answer past `limits.max_execute_bytes`, is refused with error 13; a call whose id has a
// .http reply gets that reply for the whole request; the longest .delay of its ids holds the answer back.
std::string fake_vk_reply(const std::string& request, const std::filesystem::path& replies,
                          const FakeVkLimits& limits = {});

}  // namespace vkf::test
