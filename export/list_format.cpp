/*
 * Picks the text builder, rows, header and extension for a format. A table over several members is
 * table_header once, then table_rows for each member, joined by the caller. In each switch the
 * lines case breaks out to the return below it, which also serves any value outside the enum.
 */
#include "export/list_format.h"

#include "export/friend_list_text.h"
#include "export/friend_table.h"

namespace vkf {

std::string list_text(ListFormat format, const TUsers& users) {
    switch (format) {
        case ListFormat::csv:
            return friend_list_csv(users);
        case ListFormat::jsonl:
            return friend_list_jsonl(users);
        case ListFormat::lines:
            break;
    }
    return friend_list_text(users);
}

std::string table_rows(ListFormat format, const TUsers& users, std::string_view member_id) {
    std::string rows;
    switch (format) {
        case ListFormat::csv:
            for (const TUser& user : users) {
                // Needs a non-empty member_id: an empty one leaves the row a field short of
                // table_header's columns.
                append_csv_row(rows, user, member_id);
            }
            return rows;
        case ListFormat::jsonl:
            for (const TUser& user : users) {
                append_jsonl_row(rows, user, member_id);
            }
            return rows;
        case ListFormat::lines:
            break;
    }
    return friend_list_text(users);
}

std::string table_header(ListFormat format) {
    std::string header;
    if (format == ListFormat::csv) {
        // True asks for the member_id column that the rows fill.
        append_csv_header(header, true);
    }
    return header;
}

std::string_view list_file_extension(ListFormat format) {
    switch (format) {
        case ListFormat::csv:
            return ".csv";
        case ListFormat::jsonl:
            return ".jsonl";
        case ListFormat::lines:
            break;
    }
    return ".txt";
}

}  // namespace vkf
