#pragma once
// How the fake API server answers: friends.get looked up by user_id in a folder of sample
// replies, so the end-to-end tests and the demo see the service's shapes without the internet.
#include <filesystem>
#include <string>

namespace vkf::test {

// The raw reply to one raw request. In `replies`: <user_id>.json is sent as a 200 JSON reply,
// <user_id>.http holds a whole reply (status line, headers, blank line, body; line ends and
// Content-Length are filled in), and default.json answers every other user_id. <user_id>.delay,
// when there, holds a number of seconds to wait before answering (the caller's thread sleeps).
std::string fake_vk_reply(const std::string& request, const std::filesystem::path& replies);

}  // namespace vkf::test
