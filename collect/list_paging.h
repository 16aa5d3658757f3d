#pragma once
// A friend list longer than one page (5,000 friends) is asked for again from where the page ended,
// until the service's count is reached or a page comes back short.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vkf {

// The service lists 10,000 friends at most; a list that would need pages past this many friends is
// not a real one, and is refused rather than gathered without end.
inline constexpr std::size_t max_list_friends = 100000;

// Where the next page starts after a page from `offset` that held `got` friends of the `count` the
// service reports; nothing when the list is whole. Throws "The friend list from VK goes on past
// 100000 friends." when the next page would start there or later.
std::optional<std::int32_t> next_page_offset(std::int32_t count, std::int32_t offset, std::size_t got);

}  // namespace vkf
