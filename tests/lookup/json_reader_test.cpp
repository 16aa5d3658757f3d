#include "lookup/json_reader.h"

#include "lookup/json_syntax_check.h"

#include <boost/json/parser.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>

namespace vkf {
namespace {

std::string parse_error(const std::string& text) {
    try {
        JsonDocument::parse(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(parsed)";
}

struct ParseErrorCase {
    const char* text;
    const char* message;
};

// Tokens are shown as they stand in the text; positions are byte offsets within the line.
const ParseErrorCase parse_error_cases[] = {
    {R"({"a":1,})", "Error at line 0, Pos 7:Unexpected token (}) encountered."},
    {"[1,2", "Error at line 0, Pos 4:Unexpected EOF encountered."},
    {"{\"a\":", "Error at line 0, Pos 5:Unexpected EOF encountered."},
    {R"({"a" 1})", "Error at line 0, Pos 5:Unexpected token (1) encountered."},
    {R"({"a":1 "b":2})", "Error at line 0, Pos 7:Unexpected token (\"b\") encountered."},
    {R"({1:2})", "Error at line 0, Pos 1:Unexpected token (1) encountered."},
    {"[1 2]", "Error at line 0, Pos 3:Unexpected token (2) encountered."},
    {"[1,]", "Error at line 0, Pos 3:Unexpected token (]) encountered."},
    {"[,1]", "Error at line 0, Pos 1:Unexpected token (,) encountered."},
    {"}", "Error at line 0, Pos 0:Unexpected token (}) encountered."},
    {"[1}", "Error at line 0, Pos 2:Unexpected token (}) encountered."},
    {"tru", "Error at line 0, Pos 0:Unexpected token (tru) encountered."},
    {"[nul]", "Error at line 0, Pos 1:Unexpected token (nul) encountered."},
    {"[01]", "Error at line 0, Pos 1:Unexpected token (01) encountered."},
    {"[-]", "Error at line 0, Pos 1:Unexpected token (-) encountered."},
    {"[1.]", "Error at line 0, Pos 1:Unexpected token (1.) encountered."},
    {"[1e+]", "Error at line 0, Pos 1:Unexpected token (1e+) encountered."},
    {"\"abc", "Error at line 0, Pos 4:Unexpected EOF encountered."},
    {R"(["a\qb"])", "Error at line 0, Pos 3:Invalid escape sequence (\\q) encountered."},
    {R"(["\u12x"])", "Error at line 0, Pos 2:Invalid escape sequence (\\u12) encountered."},
    // Half of a surrogate pair is read as U+FFFD, so a fault after it is the one named.
    {R"(["\ud800",])", "Error at line 0, Pos 10:Unexpected token (]) encountered."},
    {R"(["\udc00\ud800" 1])", "Error at line 0, Pos 16:Unexpected token (1) encountered."},
    {R"(["\ud800\q"])", "Error at line 0, Pos 8:Invalid escape sequence (\\q) encountered."},
    {"{'a':1}", "Invalid character at line 0, pos 1: '''"},
    {"<html><body>502 Bad Gateway</body></html>", "Invalid character at line 0, pos 0: '<'"},
    {"[True]", "Invalid character at line 0, pos 1: 'T'"},
    {"[+1]", "Invalid character at line 0, pos 1: '+'"},
    {"Привет", "Invalid character at line 0, pos 0: 'П'"},
    {"[\"a\x01\"]", "Invalid character at line 0, pos 3: '\\x01'"},
    {"[\"a\nb\"]", "Invalid character at line 0, pos 3: '\\x0A'"},
    {"[\"\xFF\"]", "Invalid character at line 0, pos 2: '\\xFF'"},
    {"[\"\xC0\xAF\"]", "Invalid character at line 0, pos 2: '\\xC0'"},            // overlong "/"
    {"\xEF\xBB\xBF{}", R"(Invalid character at line 0, pos 0: '\xEF\xBB\xBF')"},  // byte order mark
    // Lines count LF, CR LF and a lone CR alike; positions restart after each.
    {"{\n  \"a\": 1,\n  \"b\": ]\n}", "Error at line 2, Pos 7:Unexpected token (]) encountered."},
    {"[\r\n1,\r\n@]", "Invalid character at line 2, pos 0: '@'"},
    {"[\r1,\r  #]", "Invalid character at line 2, pos 2: '#'"},
    {"{\n\"a\": [1,\n", "Error at line 2, Pos 0:Unexpected EOF encountered."},
    {"[\"Жанна\" 5]", "Error at line 0, Pos 14:Unexpected token (5) encountered."},  // bytes, not letters
};

TEST(JsonParse, MalformedTextGivesTheMessageForItsFirstFault) {
    for (const auto& c : parse_error_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_error(c.text), c.message);
    }
}

TEST(JsonParse, LongTokenIsCutInTheMessage) {
    const std::string long_string = "\"" + std::string(60, 'x') + "\"";
    EXPECT_EQ(parse_error("{\"a\" " + long_string + "}"),
              "Error at line 0, Pos 5:Unexpected token (\"" + std::string(39, 'x') + "...) encountered.");
    // A cut never splits a two-byte letter.
    const std::string cyrillic = "\"" + std::string(38, 'x') + "Я\"";
    EXPECT_EQ(parse_error("[1 " + cyrillic + "]"),
              "Error at line 0, Pos 3:Unexpected token (\"" + std::string(38, 'x') + "...) encountered.");
}

TEST(JsonParse, NestingBeyondTheLimitIsRefusedWithAPosition) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::string message = parse_error(deep);
    EXPECT_EQ(message.rfind("Error at line 0, Pos ", 0), 0U) << message;
    EXPECT_NE(message.find("nested too deeply"), std::string::npos) << message;
    // Deep but within the limit is fine.
    EXPECT_NO_THROW(JsonDocument::parse(std::string(500, '[') + std::string(500, ']')));
}

// Our scan must name a fault in every text the parser rejects; otherwise the user would get the
// parser's bare reason. Mutated replies (fixed seed) probe the corners of the grammar.
TEST(JsonParse, EveryRejectedTextGetsAFaultFromTheScan) {
    const std::array<std::string, 3> seeds = {
        R"({"response":{"count":3,"items":[{"id":1,"first_name":"Иван","last_name":"\u041f"}]}})",
        R"([1,2.5e3,-0,true,false,null,"a\"b\ud83d\ude00"])",
        "{\"a\":[[],{}],\r\n\"b\":\"\"}",
    };
    const std::string alphabet = "{}[]:,\"\\ tfnrue0123456789-+.eEabuD\n\r\x01\xFF\xD0\x98'";
    std::mt19937 random(20240607);
    int rejected = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string text = seeds.at(n % 3);
        for (int edits = 1 + int(random() % 3); edits > 0; --edits) {
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    text.erase(at, 1);
                    break;
                case 1:
                    text.insert(at, 1, c);
                    break;
                default:
                    text.replace(at, 1, 1, c);
                    break;
            }
        }
        // Halves of surrogate pairs are read as U+FFFD, which the parser is given in their place.
        const std::string parsed = with_lone_surrogates_mended(text).value_or(text);
        boost::json::parser parser;
        boost::system::error_code ec;
        parser.write_some(parsed.data(), parsed.size(), ec);
        if (!ec || text.find_first_not_of(" \t\r\n") == std::string::npos) {
            continue;
        }
        ++rejected;
        const std::string fault = describe_json_syntax_error(text);
        ASSERT_FALSE(fault.empty()) << testing::PrintToString(text);
        ASSERT_EQ(parse_error(text), fault);
    }
    EXPECT_GT(rejected, 10000);  // the mutations did reach the error paths
}

// JSON allows an escape of half a surrogate pair, the parser does not: it is read as U+FFFD, in
// a value or a key, and a whole pair as the letter it makes. The text mended for the parser has
// the same length, each escape in the same place.
TEST(JsonParse, HalfASurrogatePairIsReadAsTheReplacementCharacter) {
    const struct {
        const char* text;
        const char* mended;  // nullptr: nothing to mend
        const char* value;   // the first element, or the key of the object
    } cases[] = {
        {R"(["\ud800"])", R"(["\ufffd"])", "\uFFFD"},
        {R"(["\uDBFFx"])", R"(["\ufffdx"])", "\uFFFDx"},
        {R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])", "\uFFFD\uFFFD"},
        {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])", "\uFFFD\U00010000"},
        {R"(["\ud83d\u0041"])", R"(["\ufffd\u0041"])", "\uFFFDA"},
        {R"(["a\ud83d"])", R"(["a\ufffd"])", "a\uFFFD"},
        {R"({"\udfffk":1})", R"({"\ufffdk":1})", "\uFFFDk"},
        {R"(["\ud83d\ude00"])", nullptr, "\U0001F600"},
        {R"(["\\ud800"])", nullptr, "\\ud800"},
        {R"(["\\\ud800"])", R"(["\\\ufffd"])", "\\\uFFFD"},
        {R"(["\u00e9\n"])", nullptr, "\u00e9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> mended = with_lone_surrogates_mended(c.text);
        EXPECT_EQ(mended.has_value(), c.mended != nullptr);
        if (mended && c.mended != nullptr) {
            EXPECT_EQ(*mended, c.mended);
        }
        const JsonDocument doc = JsonDocument::parse(c.text);
        const boost::json::value& root = doc.root();
        const std::string value = root.is_array() ? read_text(array_element(root, 0))
                                                  : std::string(root.get_object().begin()->key());
        EXPECT_EQ(value, c.value);
    }
}

TEST(JsonParse, TextAfterTheFirstValueIsIgnored) {
    for (const char* text : {R"({"response":{"count":2}}xyz)", R"({"response":{"count":2}}})",
                             "{\"response\":{\"count\":2}}\n{\"response\":{\"count\":3}}",
                             R"({"response":{"count":2}} <html>)"}) {
        SCOPED_TRACE(text);
        const JsonDocument doc = JsonDocument::parse(text);
        const auto* count = doc.find("response.count");
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(read_integer(*count), 2);
    }
    EXPECT_EQ(JsonDocument::parse("12abc").root().as_int64(), 12);
}

TEST(JsonParse, EmptyOrBlankTextHasNoMembers) {
    for (const char* text : {"", " ", "\r\n\t  \n"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        const JsonDocument doc = JsonDocument::parse(text);
        EXPECT_EQ(doc.find("response"), nullptr);
        EXPECT_EQ(doc.find("response.count"), nullptr);
    }
}

TEST(JsonPath, LooksMembersUpExactlyAndOnlyThroughObjects) {
    const JsonDocument doc = JsonDocument::parse(
        R"({"response":{"count":5,"Items":[{"id":1}],"n":null,"s":"x","o":{"deep":true}},"a.b":1})");
    struct Case {
        const char* path;
        bool present;
    };
    const Case cases[] = {
        {"response", true},          {"response.count", true},    {"response.o.deep", true},
        {"response.Count", false},   {"Response.count", false},   {"response.missing", false},
        {"response.count.x", false}, {"response.Items.0", false}, {"response.Items.0.id", false},
        {"response.n.x", false},     {"response.s.x", false},     {"a.b", false},
        {"response.", false},        {"response..count", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(doc.find(c.path) != nullptr, c.present);
    }
    EXPECT_EQ(read_integer(*doc.find("response.count")), 5);
    EXPECT_TRUE(doc.find("response.o.deep")->as_bool());
}

using Expected32 = std::variant<std::int32_t, std::string>;  // a value, or the error's message

std::int32_t integer_of(const std::string& json) {
    return read_integer(JsonDocument::parse(json).root());
}

TEST(JsonRead, IntegerConversions) {
    // A long value is quoted by its first 199 characters and an ellipsis, cut between characters.
    const std::string long_digits = "\"" + std::string(150, '1') + std::string(100, 'x') + "\"";
    const std::string long_cyrillic = "\"" + std::string(198, 'a') + "ЖЖЖ\"";
    const std::pair<const char*, Expected32> cases[] = {
        {long_digits.c_str(),
         std::string("\"" + std::string(150, '1') + std::string(49, 'x') + "…\" is an invalid integer")},
        {long_cyrillic.c_str(), std::string("\"" + std::string(198, 'a') + "Ж…\" is an invalid integer")},
        {"5", 5},
        {"-7", -7},
        {"0", 0},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},  // low 32 bits
        {"4294967297", 1},
        {"-4294967297", -1},
        {"18446744073709551615", -1},
        {"2.5", 2},  // halves go to the even neighbour
        {"3.5", 4},
        {"-2.5", -2},
        {"0.5", 0},
        {"2.4", 2},
        {"2.6", 3},
        {"-0.0", 0},
        {"1e3", 1000},
        {R"("42")", 42},
        {R"("-42")", -42},
        {R"("+7")", 7},
        {R"("007")", 7},
        {"true", 1},
        {"false", 0},
        {R"("abc")", std::string(R"("abc" is an invalid integer)")},
        {R"("")", std::string(R"("" is an invalid integer)")},
        {R"(" 42")", std::string(R"(" 42" is an invalid integer)")},
        {R"("42 ")", std::string(R"("42 " is an invalid integer)")},
        {R"("4.5")", std::string(R"("4.5" is an invalid integer)")},
        {R"("0x1F")", std::string(R"("0x1F" is an invalid integer)")},
        {R"("+-1")", std::string(R"("+-1" is an invalid integer)")},
        {R"("2147483648")", std::string(R"("2147483648" is an invalid integer)")},
        {"1e300", std::string(R"("1E300" is an invalid integer)")},
        {"null", std::string("Cannot convert data from Null value")},
        {"[1]", std::string("Cannot convert data from array value")},
        {R"({"a":1})", std::string("Cannot convert data from object value")},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        if (const auto* value = std::get_if<std::int32_t>(&expected)) {
            EXPECT_EQ(integer_of(json), *value);
        } else {
            try {
                const std::int32_t got = integer_of(json);
                ADD_FAILURE() << "read " << got << " instead of failing";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), std::get<std::string>(expected));
            }
        }
    }
}

TEST(JsonRead, WideIntegerKeepsAll64Bits) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"4294967297", 4294967297LL},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {R"("99999999999")", 99999999999LL},
        {R"("9007199254740993")", 9007199254740993LL},
        {"4294967296.5", 4294967296LL},
        {"true", 1},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(read_integer64(JsonDocument::parse(json).root()), expected);
    }
    EXPECT_THROW(read_integer64(JsonDocument::parse("null").root()), std::runtime_error);
}

// An id outside the signed 64-bit range is no id: refused, never wrapped into a negative one.
TEST(JsonRead, WideIntegerOutsideTheSigned64BitRangeIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"9223372036854775808", R"("9223372036854775808" is an invalid integer)"},
        {"18446744073709551615", R"("18446744073709551615" is an invalid integer)"},
        {"18446744073709551616", R"("1.8446744073709552E19" is an invalid integer)"},
        {"-9223372036854775809", R"("-9.223372036854776E18" is an invalid integer)"},
        {R"("9223372036854775808")", R"("9223372036854775808" is an invalid integer)"},
        {R"("99999999999999999999")", R"("99999999999999999999" is an invalid integer)"},
        {"1e19", R"("1E19" is an invalid integer)"},
    };
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        try {
            const std::int64_t got = read_integer64(JsonDocument::parse(json).root());
            ADD_FAILURE() << "read " << got << " instead of failing";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_EQ(read_integer64(JsonDocument::parse("-9223372036854775808").root()), INT64_MIN);
    EXPECT_EQ(read_integer64(JsonDocument::parse("9223372036854775807").root()), INT64_MAX);
}

TEST(JsonRead, TextConversions) {
    const std::pair<const char*, std::string> cases[] = {
        {R"("Иван")", "Иван"},
        {R"("a\u0041\n\"\\\/")", "aA\n\"\\/"},
        {R"("\u0418\u0432\u0430\u043d")", "Иван"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("")", ""},
        {"42", "42"},
        {"-3", "-3"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5E0"},
        {"-0.25", "-2.5E-1"},
        {"1e20", "1E20"},
        {"true", "True"},
        {"false", "False"},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(read_text(JsonDocument::parse(json).root()), expected);
    }
    const std::pair<const char*, const char*> failures[] = {
        {"null", "Cannot convert data from Null value"},
        {"[]", "Cannot convert data from array value"},
        {"{}", "Cannot convert data from object value"},
    };
    for (const auto& [json, message] : failures) {
        SCOPED_TRACE(json);
        try {
            read_text(JsonDocument::parse(json).root());
            ADD_FAILURE() << "read as text";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(JsonRead, ArraysGiveLengthAndElements) {
    const JsonDocument doc = JsonDocument::parse(R"({"items":[10,"x",{"id":3}],"o":{}})");
    const auto& items = *doc.find("items");
    ASSERT_TRUE(is_array(items));
    EXPECT_FALSE(is_array(*doc.find("o")));
    ASSERT_EQ(array_length(items), 3U);
    EXPECT_EQ(read_integer(array_element(items, 0)), 10);
    EXPECT_EQ(read_text(array_element(items, 1)), "x");
    EXPECT_EQ(read_integer(*find_path(array_element(items, 2), "id")), 3);
}

}  // namespace
}  // namespace vkf
