#pragma once
// The one way a friend record is made, whichever road read it (a whole reply, a reply read as it
// streams, a batch of replies, the history): the rules for ids, links and names live here only.
#include "friends/friend_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vkf {

// The service's public web site, where profile pages live.
inline constexpr std::string_view WebHost = "vk.com";

// Friend lists run to a few thousand; a reply that announces more reserves no more records than
// this up front, so a huge array of junk cannot make us reserve gigabytes before its first element.
inline constexpr std::size_t max_reserved_records = 100000;

// https://vk.com/id<id>
std::string profile_link(std::string_view id);

// Sets the record's Id (decimal, "-" when negative) and the ProfileLink made from it.
void set_friend_id(TUser& user, std::int64_t id);

// Sets the record's FullName: the first name, one blank, the last name, as the service sent them
// but for control characters: each C0 (U+0000-U+001F), DEL and C1 (U+0080-U+009F) becomes one
// blank, so a name can never break the saved list's one line per friend. FirstNameSize says where
// the first name ends in it.
void set_friend_name(TUser& user, std::string_view first_name, std::string_view last_name);

// The two names again, as set_friend_name joined them (views into the record's FullName).
std::string_view first_name_of(const TUser& user);
std::string_view last_name_of(const TUser& user);

// Sets the record's Deactivated from the service's "deactivated": "deleted" and "banned" are
// kept; anything else, a word the service may add one day included, leaves the account active.
void set_friend_state(TUser& user, std::string_view deactivated);

// A whole record at once.
TUser make_friend(std::int64_t id, std::string_view first_name, std::string_view last_name);

}  // namespace vkf
