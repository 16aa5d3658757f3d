#include "lookup/json_reader.h"

#include "base/safe_text.h"
#include "lookup/json_syntax_check.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vkf {
namespace {

namespace json = boost::json;

bool is_blank_text(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Boost rejected the text. Our own scan names the faulty token; if it finds none (Boost's limits
// are stricter than the grammar, e.g. the nesting depth), Boost's own reason is given at its offset.
std::string syntax_message(std::string_view text, std::size_t offset, const boost::system::error_code& ec) {
    std::string message = describe_json_syntax_error(text);
    if (!message.empty()) {
        return message;
    }
    if (ec == json::error::too_deep) {
        return json_error_prefix(text, offset) + "Document nested too deeply.";
    }
    std::string reason = ec.message();
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    }
    return json_error_prefix(text, offset) + reason + ".";
}

[[noreturn]] void throw_no_number(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            throw std::runtime_error("Cannot convert data from Null value");
        case json::kind::array:
            throw std::runtime_error("Cannot convert data from array value");
        default:
            throw std::runtime_error("Cannot convert data from object value");
    }
}

// The value comes from the reply and may be of any length; the message quotes its start.
[[noreturn]] void throw_invalid_integer(std::string_view text) {
    throw std::runtime_error("\"" + printable_capped(text) + "\" is an invalid integer");
}

// A string holding an optional sign and decimal digits, nothing else, within Int's range.
template <typename Int>
Int integer_from_string(const json::string& text) {
    std::string_view digits(text.data(), text.size());
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            throw_invalid_integer(text);
        }
    }
    Int result{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        throw_invalid_integer(text);
    }
    return result;
}

// Nearest integer, halves to even, without depending on the process's rounding mode.
std::int64_t rounded(double real) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    double whole = std::floor(real);
    const double fraction = real - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
        whole += 1.0;
    }
    // -2^63 itself is out too: a real that large stands for a span of integers, and an integer
    // below the range (which Boost reads as a real) lands exactly there.
    if (!(whole > -limit && whole < limit)) {
        throw_invalid_integer(json::serialize(json::value(real)));
    }
    return static_cast<std::int64_t>(whole);
}

// The 64-bit reading shared by both widths; strings are read by the caller at its own width.
std::int64_t wide_integer(const json::value& value) {
    switch (value.kind()) {
        case json::kind::int64:
            return value.get_int64();
        case json::kind::uint64:
            return static_cast<std::int64_t>(value.get_uint64());
        case json::kind::double_:
            return rounded(value.get_double());
        case json::kind::bool_:
            return value.get_bool() ? 1 : 0;
        case json::kind::string:
            return integer_from_string<std::int64_t>(value.get_string());
        default:
            throw_no_number(value);
    }
}

}  // namespace

JsonDocument JsonDocument::parse(std::string_view text) {
    if (is_blank_text(text)) {
        return JsonDocument(json::value());
    }
    json::parse_options options;
    options.max_depth = max_json_nesting;
    json::parser parser(json::storage_ptr(), options);
    parser.reset(json::make_shared_resource<json::monotonic_resource>());
    boost::system::error_code ec;
    // write_some stops at the end of the first complete value, so text after it is ignored.
    std::size_t used = parser.write_some(text.data(), text.size(), ec);
    if (ec) {
        // Only then is the text searched for halves of surrogate pairs, and read again if it has any:
        // the mended text is as long as the text, so a fault in it is at the same place.
        const std::optional<std::string> mended = with_lone_surrogates_mended(text);
        if (!mended) {
            throw std::runtime_error(syntax_message(text, used, ec));
        }
        ec.clear();
        parser.reset(json::make_shared_resource<json::monotonic_resource>());
        used = parser.write_some(mended->data(), mended->size(), ec);
        if (ec) {
            throw std::runtime_error(syntax_message(text, used, ec));
        }
    }
    return JsonDocument(parser.release());
}

namespace {

// The UTF-16 code unit of the escape "\uXXXX" at `at`, if one stands there.
std::optional<unsigned> utf16_escape_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    const auto [end, error] = std::from_chars(text.data() + at + 2, text.data() + at + 6, unit, 16);
    if (error != std::errc{} || end != text.data() + at + 6) {
        return std::nullopt;
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> with_lone_surrogates_mended(std::string_view text) {
    std::optional<std::string> mended;
    // A backslash only ever starts an escape; each is stepped over whole, so that the backslash of
    // "\\" never starts another.
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const std::optional<unsigned> unit = utf16_escape_at(text, at);
        if (!unit) {
            at += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            const std::optional<unsigned> next = utf16_escape_at(text, at + 6);
            if (next && is_low_surrogate(*next)) {
                at += 12;
                continue;
            }
        } else if (!is_low_surrogate(*unit)) {
            at += 6;
            continue;
        }
        if (!mended) {
            mended.emplace(text);
        }
        mended->replace(at, 6, "\\ufffd");
        at += 6;
    }
    return mended;
}

const json::value* JsonDocument::find(std::string_view path) const {
    return find_path(root_, path);
}

const json::value* find_path(const json::value& from, std::string_view path) {
    const json::value* at = &from;
    while (true) {
        const std::size_t dot = path.find('.');
        const std::string_view name = path.substr(0, dot);
        const json::object* object = at->if_object();
        if (object == nullptr) {
            return nullptr;
        }
        at = object->if_contains(json::string_view(name.data(), name.size()));
        if (at == nullptr || dot == std::string_view::npos) {
            return at;
        }
        path.remove_prefix(dot + 1);
    }
}

std::int32_t read_integer(const json::value& value) {
    if (const json::string* text = value.if_string()) {
        return integer_from_string<std::int32_t>(*text);
    }
    // A count is a 32-bit number for the window, and a wider one keeps its low 32 bits, as the
    // program has always shown it: the service's figure is shown, not judged. Going through
    // uint32_t makes the wrap defined. A string is read at 32 bits above, so one that does not fit
    // is refused rather than wrapped: it was never a number to begin with.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(wide_integer(value)));
}

std::int64_t read_integer64(const json::value& value) {
    // Boost keeps an integer past INT64_MAX as unsigned. An id there is no id: wrapped, it would
    // turn into a negative one and a profile link that is not the member's.
    if (const std::uint64_t* past_range = value.if_uint64()) {
        throw_invalid_integer(std::to_string(*past_range));
    }
    return wide_integer(value);
}

void append_text(const json::value& value, std::string& out) {
    switch (value.kind()) {
        case json::kind::string:
            out.append(value.get_string().data(), value.get_string().size());
            return;
        case json::kind::int64:
            out += std::to_string(value.get_int64());
            return;
        case json::kind::uint64:
            out += std::to_string(value.get_uint64());
            return;
        case json::kind::double_:
            out += json::serialize(value);
            return;
        case json::kind::bool_:
            out += value.get_bool() ? "True" : "False";
            return;
        default:
            throw_no_number(value);
    }
}

std::string read_text(const json::value& value) {
    std::string text;
    append_text(value, text);
    return text;
}

}  // namespace vkf
