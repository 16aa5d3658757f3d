/*
 * Turns id text into a number with std::from_chars, accepting only a complete match.
 */
#include "friends/id_number.h"

#include <charconv>
#include <system_error>

namespace vkf {

std::optional<std::int64_t> id_number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For "12a" the parse itself succeeds, but `end` stops at the "a".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace vkf
