#pragma once
// The friend list as a table: CSV (RFC 4180) or JSON Lines, with the first and last name in columns
// of their own. Each row is made by a function of its own, so that a table of several members'
// friends can put a member_id column first and reuse them.
#include "friends/friend_record.h"

#include <string>
#include <string_view>

namespace vkf {

// CSV: UTF-8 without a byte-order mark, CR LF line ends, the header "id,first_name,last_name,link"
// and one row per friend in list order. A field is quoted only when it holds a comma, a double
// quote, CR or LF, its double quotes doubled. An empty list gives the header alone.
std::string friend_list_csv(const TUsers& users);

// JSON Lines: one object per friend, each on a line of its own ended by LF,
//   {"id":1,"first_name":"Павел","last_name":"Дуров","link":"https://vk.com/id1"}
// Text as UTF-8, not \u-escaped; quotes, backslashes and control characters escaped, and a byte
// that is not UTF-8 given as U+FFFD, so every line is valid JSON whatever a name holds. An empty
// list gives an empty text.
std::string friend_list_jsonl(const TUsers& users);

// The pieces, for tables with a member column first: with `member_column`, the header starts with
// "member_id", and a row whose `member_id` is not empty starts with it.
void append_csv_header(std::string& out, bool member_column = false);
void append_csv_row(std::string& out, const TUser& user, std::string_view member_id = {});
void append_jsonl_row(std::string& out, const TUser& user, std::string_view member_id = {});

}  // namespace vkf
