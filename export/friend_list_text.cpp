#include "export/friend_list_text.h"

namespace vkf {

std::string friend_list_text(const TUsers& users) {
    std::size_t size = 0;
    for (const TUser& user : users) {
        size += user.Id.size() + user.FullName.size() + user.ProfileLink.size() + 3;
    }
    std::string text;
    text.reserve(size);
    for (const TUser& user : users) {
        text.append(user.Id).append(1, ' ').append(user.FullName).append(1, ' ').append(user.ProfileLink);
        text.push_back('\n');
    }
    return text;
}

}  // namespace vkf
