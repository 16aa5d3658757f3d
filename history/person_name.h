#pragma once
// A friend's name as the history keeps it: first and last name apart, as the record keeps them
// (first_name_of, last_name_of); the record is rebuilt from them by the one builder, make_friend.
#include <string_view>

namespace vkf {

struct PersonName {
    std::string_view first{};
    std::string_view last{};
};

}  // namespace vkf
