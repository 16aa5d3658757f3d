/*
 * Goes over the users twice: first to add up the text's exact length, then to append each line
 * into the room reserved.
 */
#include "export/friend_list_text.h"

namespace vkf {

std::string friend_list_text(const TUsers& users) {
    std::size_t size = 0;
    for (const TUser& user : users) {
        // The 3 stands for append_friend_line's two blanks and line feed.
        size += user.Id.size() + user.FullName.size() + user.ProfileLink.size() + 3;
    }
    std::string text;
    text.reserve(size);
    for (const TUser& user : users) {
        append_friend_line(text, user);
    }
    return text;
}

void append_friend_line(std::string& text, const TUser& user) {
    text.append(user.Id).append(1, ' ').append(user.FullName).append(1, ' ').append(user.ProfileLink);
    text.push_back('\n');
}

}  // namespace vkf
