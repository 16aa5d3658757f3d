/*
 * Builds each user's line as a string of its own, for callers that want the lines apart.
 */
#include "export/friend_list_lines.h"

namespace vkf {

std::vector<std::string> friend_list_lines(const TUsers& users) {
    std::vector<std::string> lines;
    lines.reserve(users.size());
    for (const TUser& user : users) {
        std::string line;
        // Three bytes beyond the fields: two blanks and the line feed.
        line.reserve(user.Id.size() + user.FullName.size() + user.ProfileLink.size() + 3);
        line.append(user.Id).append(1, ' ').append(user.FullName).append(1, ' ').append(user.ProfileLink);
        line.push_back('\n');
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace vkf
