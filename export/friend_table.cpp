/*
 * Turns users into CSV or JSON Lines text by appending to one string that the caller owns. The
 * list functions reserve an estimated size, then call the row function for each user; a table over
 * several members calls the same row functions with a member_id. Rows escape names and links on
 * the way in, and the estimate leaves escapes out, so the string may still grow.
 */
#include "export/friend_table.h"

#include "base/text.h"
#include "friends/friend_builder.h"

namespace vkf {
namespace {

constexpr std::string_view csv_line_end = "\r\n";

// Quotes the field only if it must: a,b becomes "a,b", and a"b becomes "a""b". A field without
// special characters, or an empty one, goes in as it is.
void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (const char c : field) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// A JSON string's inside: UTF-8 as it is, escapes only where JSON demands them.
void append_json_text(std::string& out, std::string_view text) {
    constexpr std::string_view hex = "0123456789abcdef";
    constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            // A length of 0 means no valid character starts here: one U+FFFD goes out and a single
            // byte is skipped, so reading resumes at the very next byte and the loop always moves
            // on.
            const std::size_t length = utf8_character_length(text, at);
            out.append(length == 0 ? replacement : text.substr(at, length));
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00").append(1, hex[c >> 4U]).append(1, hex[c & 0xFU]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++at;
    }
}

// The comma comes first, so the object must already hold a member. The name is not escaped and
// must need no escaping.
void append_json_member(std::string& out, std::string_view name, std::string_view text) {
    out.append(",\"").append(name).append("\":\"");
    append_json_text(out, text);
    out.push_back('"');
}

// Room for a list's rows up front: one allocation, not one per friend.
std::size_t table_size(const TUsers& users, std::size_t per_row) {
    std::size_t size = 0;
    for (const TUser& user : users) {
        size += user.Id.size() + user.FullName.size() + user.ProfileLink.size() + per_row;
    }
    return size;
}

}  // namespace

void append_csv_header(std::string& out, bool member_column) {
    if (member_column) {
        out.append("member_id,");
    }
    out.append("id,first_name,last_name,link").append(csv_line_end);
}

void append_csv_row(std::string& out, const TUser& user, std::string_view member_id) {
    // An empty member_id drops the column, comma included, so under a header with member_id it
    // would shift the row's fields left.
    if (!member_id.empty()) {
        append_csv_field(out, member_id);
        out.push_back(',');
    }
    append_csv_field(out, user.Id);
    out.push_back(',');
    append_csv_field(out, first_name_of(user));
    out.push_back(',');
    append_csv_field(out, last_name_of(user));
    out.push_back(',');
    append_csv_field(out, user.ProfileLink);
    out.append(csv_line_end);
}

void append_jsonl_row(std::string& out, const TUser& user, std::string_view member_id) {
    // Ids are decimal numbers, written as JSON numbers.
    out.push_back('{');
    if (!member_id.empty()) {
        out.append("\"member_id\":").append(member_id).push_back(',');
    }
    out.append("\"id\":").append(user.Id);
    append_json_member(out, "first_name", first_name_of(user));
    append_json_member(out, "last_name", last_name_of(user));
    append_json_member(out, "link", user.ProfileLink);
    // Only where the service marks the account: older readers of the file see nothing new.
    if (!user.Deactivated.empty()) {
        append_json_member(out, "deactivated", user.Deactivated);
    }
    out.append("}\n");
}

std::string friend_list_csv(const TUsers& users) {
    std::string text;
    // Per row, 3 commas and CR LF take 5 of the 9 bytes, the rest being spare for quotes; the
    // header with its line end takes exactly 30.
    text.reserve(table_size(users, 9) + 30);
    append_csv_header(text);
    for (const TUser& user : users) {
        append_csv_row(text, user);
    }
    return text;
}

std::string friend_list_jsonl(const TUsers& users) {
    std::string text;
    // A row's fixed text without member_id or deactivated is 49 bytes, so 56 leaves 7 for a few
    // escapes.
    text.reserve(table_size(users, 56));
    for (const TUser& user : users) {
        append_jsonl_row(text, user);
    }
    return text;
}

}  // namespace vkf
