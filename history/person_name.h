#pragma once
// A friend's name as the history keeps it: first and last name apart. The record is rebuilt from
// them by the one builder, make_friend (friends/friend_builder.h).
#include "friends/friend_record.h"

#include <string_view>

namespace vkf {

struct PersonName {
    std::string_view first;
    std::string_view last;
};

// The two halves of a record's FullName (first name, one blank, last name). The record keeps only
// the joined text, so a name with blanks of its own is cut at its first blank: "Анна Мария Петрова"
// gives "Анна" and "Мария Петрова". Either way the halves joined again give the FullName back.
PersonName split_full_name(std::string_view full_name);

}  // namespace vkf
