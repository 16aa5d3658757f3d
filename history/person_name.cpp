#include "history/person_name.h"

#include <string>

namespace vkf {

PersonName split_full_name(std::string_view full_name) {
    const auto blank = full_name.find(' ');
    if (blank == std::string_view::npos) {
        return {full_name, {}};
    }
    return {full_name.substr(0, blank), full_name.substr(blank + 1)};
}

TUser person_record(std::int64_t id, std::string_view first_name, std::string_view last_name) {
    TUser user;
    user.Id = std::to_string(id);
    user.ProfileLink = "https://vk.com/id" + user.Id;
    user.FullName.reserve(first_name.size() + 1 + last_name.size());
    user.FullName.append(first_name).append(1, ' ').append(last_name);
    return user;
}

}  // namespace vkf
