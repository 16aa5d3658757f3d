#pragma once
// An id as the service's number: a member's or a friend's, as the text it is kept in reads.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vkf {

// The number `text` writes in decimal ("-" in front for a negative one), when it is nothing else
// and fits in 64 bits; nothing otherwise (empty, "+5", " 5", past 64 bits).
std::optional<std::int64_t> id_number(std::string_view text);

}  // namespace vkf
