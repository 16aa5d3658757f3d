#include "collect/list_paging.h"

#include "lookup/batch_search.h"

#include <stdexcept>
#include <string>

namespace vkf {

std::optional<std::int32_t> next_page_offset(std::int32_t count, std::int32_t offset, std::size_t got) {
    // A short page is the end of the list, whatever the count says; so is reaching the count.
    if (got < static_cast<std::size_t>(friends_page_size)) {
        return std::nullopt;
    }
    const std::size_t next = static_cast<std::size_t>(offset) + got;
    if (count <= 0 || next >= static_cast<std::size_t>(count)) {
        return std::nullopt;
    }
    if (next >= max_list_friends) {
        throw std::runtime_error("The friend list from VK goes on past " + std::to_string(max_list_friends) +
                                 " friends.");
    }
    return static_cast<std::int32_t>(next);
}

}  // namespace vkf
