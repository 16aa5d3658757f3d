#pragma once
// Pieces every section of the report writes the same way: a person's link, built from the id
// alone, with the name as its text; a time; a table's head.
#include "report/html_output.h"

#include "friends/friend_record.h"
#include "history/history_time.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vkf {

// <a href="https://vk.com/id<ID>"><bdi>NAME</bdi></a>: the address from the id, never from the name;
// the name kept from turning the text around it (<bdi>); the id where no list names the person.
void person_link(HtmlOutput& out, const TUser& person);

// The id as the page writes it beside a name.
void person_id(HtmlOutput& out, const TUser& person);

// The person's name, or "id ID" where no list names it.
std::string_view shown_name(const TUser& person, std::string& scratch);

struct Column {
    std::string_view heading;
    bool number = false;  // set to the right
};

// <thead><tr><th>…</th>…</tr></thead>
void table_head(HtmlOutput& out, std::initializer_list<Column> columns);

// A time as the page writes it: 2026-03-02 03:15 UTC.
std::string page_time(HistoryTime time);

// A day as the page writes it: 2026-03-02.
std::string page_day(HistoryTime time);

}  // namespace vkf
