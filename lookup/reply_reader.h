#pragma once

#include "friends/friend_record.h"
#include "lookup/friend_search.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vkf {

class JsonDocument;

// Friend lists run to a few thousand; a reply that announces more reserves no more records than
// this up front, so a huge array of junk cannot make us reserve gigabytes before its first element.
inline constexpr std::size_t max_reserved_records = 100000;

// The service's own refusal ({"error": {"error_code": ..., "error_msg": ...}}): what() is
// "VK API error <code>: <text>"; the code tells a caller that may wait and ask again (6, too many
// requests per second) from one that may not.
class VkApiError : public std::runtime_error {
  public:
    VkApiError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    [[nodiscard]] int code() const { return code_; }

  private:
    int code_;
};

// Reads a friends.get reply: shows "Найдено <response.count> друзей" as soon as the count is
// read, then appends one TUser per element of response.items, in order. An items value that is
// not an array gives no records. Throws on the first member that is absent or cannot be read;
// the records appended until then stay, the last one with the fields filled before the stop.
// When the reply has no `response` but carries the service's own error, VkApiError is thrown.
void read_friends_reply(const JsonDocument& reply, TUsers& users, const ShowCount& show_count);

// The result label's caption for the count a reply reports: "Найдено <count> друзей".
std::string count_caption(std::int32_t count);

}  // namespace vkf
