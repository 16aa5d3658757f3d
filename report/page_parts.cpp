/*
 * Writes the fragments that the sections share: fixed markup goes out through raw, while names and
 * recorded ids go through text.
 */
#include "report/page_parts.h"

#include "friends/id_number.h"

namespace vkf {

void person_link(HtmlOutput& out, const TUser& person) {
    std::string scratch;
    // The link is built from the parsed number, not the recorded text; an id that does not parse
    // gives a name without a link.
    const std::optional<std::int64_t> id = id_number(person.Id);
    if (!id) {
        out.raw("<bdi>").text(shown_name(person, scratch)).raw("</bdi>");
        return;
    }
    out.raw("<a href=\"https://vk.com/id").raw(std::to_string(*id)).raw("\"><bdi>");
    out.text(shown_name(person, scratch)).raw("</bdi></a>");
}

void person_id(HtmlOutput& out, const TUser& person) {
    out.raw("<span class=\"id\">").text(person.Id).raw("</span>");
}

// The view points into either person or scratch, so both must outlive it. A name of a single space
// counts as missing.
std::string_view shown_name(const TUser& person, std::string& scratch) {
    if (!person.FullName.empty() && person.FullName != " ") {
        return person.FullName;
    }
    scratch = "id " + person.Id;
    return scratch;
}

void table_head(HtmlOutput& out, std::initializer_list<Column> columns) {
    out.raw("<thead><tr>");
    for (const Column& column : columns) {
        out.raw(column.number ? "<th class=\"n\">" : "<th>").raw(column.heading).raw("</th>");
    }
    out.raw("</tr></thead>\n");
}

std::string page_time(HistoryTime time) {
    const std::string iso = iso_time(time);  // YYYY-MM-DDTHH:MM:SSZ
    // 2026-03-02T03:15:00Z gives characters 0 to 9 and 11 to 15, dropping the seconds.
    return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

std::string page_day(HistoryTime time) {
    return iso_time(time).substr(0, 10);
}

}  // namespace vkf
