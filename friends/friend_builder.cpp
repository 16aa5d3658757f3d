#include "friends/friend_builder.h"

namespace vkf {

namespace {

// Bytes that may start a control character: C0, DEL, and 0xC2, the lead byte of C1 (U+0080-U+009F).
bool may_start_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == 0xC2;
}

// Appends `name` with each control character (C0, DEL, C1) made one blank, so that no name can
// end a line of the saved list or forge one, nor reach a terminal as a command. Ordinary runs go
// in whole: a name rarely holds anything to change.
void append_name(std::string& out, std::string_view name) {
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t end = at;
        while (end < name.size() && !may_start_control(static_cast<unsigned char>(name[end]))) {
            ++end;
        }
        out.append(name.substr(at, end - at));
        if (end == name.size()) {
            return;
        }
        const auto byte = static_cast<unsigned char>(name[end]);
        if (byte != 0xC2) {
            out.push_back(' ');
            at = end + 1;
        } else if (end + 1 < name.size() && static_cast<unsigned char>(name[end + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[end + 1]) <= 0x9F) {
            out.push_back(' ');
            at = end + 2;
        } else {
            out.push_back(static_cast<char>(byte));
            at = end + 1;
        }
    }
}

}  // namespace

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
    append_name(full_name, first_name);
    // A C1 character takes two bytes and its blank one: the first name's end is where it ends here.
    const std::size_t first_name_size = full_name.size();
    full_name.push_back(' ');
    append_name(full_name, last_name);
    user.FullName = std::move(full_name);
    user.FirstNameSize = first_name_size;
}

std::string_view first_name_of(const TUser& user) {
    return std::string_view(user.FullName).substr(0, user.FirstNameSize);
}

std::string_view last_name_of(const TUser& user) {
    const std::string_view full_name = user.FullName;
    return user.FirstNameSize < full_name.size() ? full_name.substr(user.FirstNameSize + 1)
                                                 : std::string_view{};
}

void set_friend_state(TUser& user, std::string_view deactivated) {
    if (deactivated == "deleted" || deactivated == "banned") {
        user.Deactivated = deactivated;
    } else {
        user.Deactivated.clear();
    }
}

TUser make_friend(std::int64_t id, std::string_view first_name, std::string_view last_name) {
    TUser user;
    set_friend_id(user, id);
    set_friend_name(user, first_name, last_name);
    return user;
}

}  // namespace vkf
