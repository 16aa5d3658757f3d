// The list as a table: CSV and JSON Lines, names apart whatever they hold, and the pieces a table of
// several members will be made of.
#include "export/friend_table.h"

#include "export/list_format.h"
#include "friends/friend_builder.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One pair of names with the fragment expected in each format. The id and link are left out, so
// each test can wrap the fragments in a row with an id of its own.
struct Name {
    const char* why;
    std::string first;
    std::string last;
    std::string csv;    // the row's two name fields as CSV writes them
    std::string jsonl;  // the two name members as JSON Lines writes them
};

// Built on the first call and then shared by the CSV and the JSON Lines test, so a case added here
// is checked in both.
const std::vector<Name>& names() {
    // CSV puts quotes around a field only for a comma, a quote or a line break, and doubles inner
    // quotes. JSON escapes controls below 0x20 but leaves 0x7f as it is. The byte 0xff passes
    // through CSV unchanged and becomes U+FFFD (EF BF BD) in JSON. Raw literals cannot hold byte
    // escapes, so those bytes come from ordinary literals joined between them.
    static const std::vector<Name> all{
        {"plain Cyrillic", "Павел", "Дуров", "Павел,Дуров", R"("first_name":"Павел","last_name":"Дуров")"},
        {"blanks inside the names stay with their name", "Анна Мария", "де ла Крус", "Анна Мария,де ла Крус",
         R"("first_name":"Анна Мария","last_name":"де ла Крус")"},
        {"a comma", "Smith, Jr.", "Lee", R"("Smith, Jr.",Lee)",
         R"("first_name":"Smith, Jr.","last_name":"Lee")"},
        {"quotes", R"(The "Rock")", "J", R"("The ""Rock""",J)",
         R"("first_name":"The \"Rock\"","last_name":"J")"},
        {"line breaks", "a\r\nb", "c\nd", "\"a\r\nb\",\"c\nd\"",
         R"("first_name":"a\r\nb","last_name":"c\nd")"},
        {"an empty last name", "Клуб", "", "Клуб,", R"("first_name":"Клуб","last_name":"")"},
        {"an empty first name", "", "B", ",B", R"("first_name":"","last_name":"B")"},
        {"backslash, tab and other controls", "a\\b\tc", std::string("\x01\x1f\x7f", 3),
         std::string("a\\b\tc,\x01\x1f\x7f", 9),
         R"("first_name":"a\\b\tc","last_name":"\u0001\u001f)"
         "\x7f\""},
        {"a byte that is not UTF-8", std::string("x\xff"), "ok", std::string("x\xff,ok"),
         R"("first_name":"x)"
         "\xEF\xBF\xBD"
         R"(","last_name":"ok")"},
        {"characters past two bytes", "日本😀", "ё", "日本😀,ё", R"("first_name":"日本😀","last_name":"ё")"},
    };
    return all;
}

// A record as it stands, names unchanged: the builder makes control characters blanks, but the
// tables must stay whole whatever a record holds.
TUser raw_friend(std::int64_t id, const std::string& first, const std::string& last) {
    // Made with empty names just to get the id and the link; the names are then put in by hand.
    TUser user = vkf::make_friend(id, "", "");
    user.FullName = first + " " + last;
    // The size is in bytes and marks where the first name ends. "Анна Мария" takes 19, so the
    // blank at offset 19 is the separator and the last name starts at 20. Searching for a blank
    // would split after "Анна" instead.
    user.FirstNameSize = first.size();
    return user;
}

TEST(FriendTable, CsvKeepsTheNamesApartAndQuotesOnlyWhatNeedsIt) {
    for (const Name& name : names()) {
        SCOPED_TRACE(name.why);
        // The negative id shows that the sign is kept both in the id column and in the link.
        const TUsers users{raw_friend(-5, name.first, name.last)};
        EXPECT_EQ(vkf::friend_list_csv(users),
                  "id,first_name,last_name,link\r\n-5," + name.csv + ",https://vk.com/id-5\r\n");
    }
    // An empty list still has its header row, unlike JSON Lines, where no friends means no text at
    // all.
    EXPECT_EQ(vkf::friend_list_csv({}), "id,first_name,last_name,link\r\n");
}

TEST(FriendTable, JsonLinesAreOneValidObjectPerFriendWithTextAsItIs) {
    for (const Name& name : names()) {
        SCOPED_TRACE(name.why);
        // The largest 64-bit signed id must come out digit for digit, as a bare number and not as
        // a string.
        const TUsers users{raw_friend(9223372036854775807, name.first, name.last)};
        const std::string text = vkf::friend_list_jsonl(users);
        EXPECT_EQ(text, R"({"id":9223372036854775807,)" + name.jsonl +
                            R"(,"link":"https://vk.com/id9223372036854775807"})"
                            "\n");
        // Each line parses back to the names it was made from (where they were UTF-8 to begin with).
        const boost::json::value line = boost::json::parse(text.substr(0, text.size() - 1));
        // as_int64 throws when the parsed value is of another kind, so this also fails for an id
        // written as a string or a fraction.
        EXPECT_EQ(line.at("id").as_int64(), 9223372036854775807);
        // The replaced byte cannot compare equal to the original, so that case is only parsed.
        // Looking at the first name is enough because no last name in the table holds such a byte.
        if (name.first.find('\xff') == std::string::npos) {
            EXPECT_EQ(line.at("first_name").as_string(), name.first);
            EXPECT_EQ(line.at("last_name").as_string(), name.last);
        }
    }
    EXPECT_EQ(vkf::friend_list_jsonl({}), "");
}

// Lines and CSV keep their columns; JSON Lines tell a deleted or banned account where the service
// marks one.
TEST(FriendTable, JsonLinesSayWhichAccountIsDeletedOrBanned) {
    // The middle friend gets no state: its line must lack the "deactivated" member altogether, not
    // carry it empty.
    TUsers users{vkf::make_friend(1, "DELETED", ""), vkf::make_friend(2, "A", "B"),
                 vkf::make_friend(3, "C", "D")};
    vkf::set_friend_state(users[0], "deleted");
    vkf::set_friend_state(users[2], "banned");
    EXPECT_EQ(
        vkf::friend_list_jsonl(users),
        R"({"id":1,"first_name":"DELETED","last_name":"","link":"https://vk.com/id1","deactivated":"deleted"})"
        "\n"
        R"({"id":2,"first_name":"A","last_name":"B","link":"https://vk.com/id2"})"
        "\n"
        R"({"id":3,"first_name":"C","last_name":"D","link":"https://vk.com/id3","deactivated":"banned"})"
        "\n");
    // An empty last name keeps its place between two commas, so the link stays in the fourth
    // column.
    EXPECT_EQ(vkf::friend_list_csv(users),
              "id,first_name,last_name,link\r\n1,DELETED,,https://vk.com/id1\r\n2,A,B,https://vk.com/id2\r\n"
              "3,C,D,https://vk.com/id3\r\n");
}

TEST(FriendTable, RowsCanStartWithTheMembersId) {
    const TUser user = vkf::make_friend(1, "Павел", "Дуров");
    std::string csv;
    // The flag adds the member_id column to the header, while a row gets it from its third
    // argument. The caller must use both or neither, or the columns shift.
    vkf::append_csv_header(csv, true);
    vkf::append_csv_row(csv, user, "100000001");
    EXPECT_EQ(csv,
              "member_id,id,first_name,last_name,link\r\n100000001,1,Павел,Дуров,https://vk.com/id1\r\n");
    std::string jsonl;
    // The member's id is passed as text but written without quotes, so it has to be a valid JSON
    // number.
    vkf::append_jsonl_row(jsonl, user, "-7");
    EXPECT_EQ(
        jsonl,
        R"({"member_id":-7,"id":1,"first_name":"Павел","last_name":"Дуров","link":"https://vk.com/id1"})"
        "\n");
}

TEST(ListFormat, EachFormatHasItsTextAndItsExtension) {
    const TUsers users{vkf::make_friend(1, "A", "B C")};
    // The plain format is spelled out here. The other two are compared with the functions that the
    // tests above check byte by byte.
    EXPECT_EQ(vkf::list_text(vkf::ListFormat::lines, users), "1 A B C https://vk.com/id1\n");
    EXPECT_EQ(vkf::list_text(vkf::ListFormat::csv, users), vkf::friend_list_csv(users));
    EXPECT_EQ(vkf::list_text(vkf::ListFormat::jsonl, users), vkf::friend_list_jsonl(users));
    // The extension includes its dot, so it can be appended directly to a file name.
    EXPECT_EQ(vkf::list_file_extension(vkf::ListFormat::lines), ".txt");
    EXPECT_EQ(vkf::list_file_extension(vkf::ListFormat::csv), ".csv");
    EXPECT_EQ(vkf::list_file_extension(vkf::ListFormat::jsonl), ".jsonl");
}

}  // namespace
