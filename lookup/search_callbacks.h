#pragma once
// What a search is handed from above: the GET that carries its request, and where the count goes.
// The readers of the replies show the count through it too, so they need this and not the search.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vkf {

// Sends a GET for an https address and returns the reply body as UTF-8 text; throws with the
// message the user will read on every failure. `secret` is the value in the address that no
// message or log line may show: the client hides it wherever the server echoes it.
using HttpGet = std::function<std::string(const std::string& url, std::string_view secret)>;

// Shows the caption of the result label.
using ShowCount = std::function<void(const std::string& caption)>;

// The result label's caption for the count a reply reports: "Найдено <count> друзей".
std::string count_caption(std::int32_t count);

}  // namespace vkf
