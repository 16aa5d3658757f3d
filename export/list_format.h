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

// One member's rows in a table of several members' friends (csv, jsonl), `member_id` in the first
// column; the lines format has no such table, and gives the list's own text.
std::string table_rows(ListFormat format, const TUsers& users, std::string_view member_id);

// What such a table starts with: the CSV header with member_id first; nothing for JSON Lines.
std::string table_header(ListFormat format);

// The file name extension a list in `format` gets in a folder: ".txt", ".csv", ".jsonl".
std::string_view list_file_extension(ListFormat format);

}  // namespace vkf
