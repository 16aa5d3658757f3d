#pragma once
// What a search is handed from above: the GET that carries its request, and where the count goes.
// The readers of the replies hand the count over through it too, so they need this and not the search.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vkf {

// Sends a GET for an https address and returns the reply body as UTF-8 text; throws with the
// message the user will read on every failure. `secret` is the value in the address that no
// message or log line may show: the client hides it wherever the server echoes it.
using HttpGet = std::function<std::string(const std::string& url, std::string_view secret)>;

// Takes the count a reply reports, as soon as it is read; the window words it for its label.
using TakeCount = std::function<void(std::int32_t count)>;

}  // namespace vkf
