#pragma once
// The forms a saved friend list can take, and the text of each.
#include "friends/friend_record.h"

#include <string>
#include <string_view>

namespace vkf {

enum class ListFormat {
    lines,  // the window's file: "<id> <first> <last> https://vk.com/id<id>" per line
    csv,    // a CSV table with a header
    jsonl,  // JSON Lines, one object per friend
};

// The saved file's text in `format`.
std::string list_text(ListFormat format, const TUsers& users);

// The file name extension a list in `format` gets in a folder: ".txt", ".csv", ".jsonl".
std::string_view list_file_extension(ListFormat format);

}  // namespace vkf
