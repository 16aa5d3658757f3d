#include "friends/friend_builder.h"

namespace vkf {

std::string profile_link(std::string_view id) {
    static constexpr std::string_view scheme = "https://";
    static constexpr std::string_view id_path = "/id";
    std::string link;
    link.reserve(scheme.size() + WebHost.size() + id_path.size() + id.size());
    link.append(scheme).append(WebHost).append(id_path).append(id);
    return link;
}

void set_friend_id(TUser& user, std::int64_t id) {
    user.Id = std::to_string(id);
    user.ProfileLink = profile_link(user.Id);
}

void set_friend_name(TUser& user, std::string_view first_name, std::string_view last_name) {
    std::string full_name;
    full_name.reserve(first_name.size() + 1 + last_name.size());
    full_name.append(first_name).append(1, ' ').append(last_name);
    user.FullName = std::move(full_name);
    user.FirstNameSize = first_name.size();
}

std::string_view first_name_of(const TUser& user) {
    return std::string_view(user.FullName).substr(0, user.FirstNameSize);
}

std::string_view last_name_of(const TUser& user) {
    const std::string_view full_name = user.FullName;
    return user.FirstNameSize < full_name.size() ? full_name.substr(user.FirstNameSize + 1)
                                                 : std::string_view{};
}

TUser make_friend(std::int64_t id, std::string_view first_name, std::string_view last_name) {
    TUser user;
    set_friend_id(user, id);
    set_friend_name(user, first_name, last_name);
    return user;
}

}  // namespace vkf
