// Any bytes as a JSON text: parsing either gives a tree whose every value can be looked up and
// read (or refused with a message), or fails with one of the user's syntax messages.
#include "lookup/json_reader.h"
#include "lookup/json_syntax_check.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

namespace json = boost::json;

// Enough to reach every value of a reply-sized input without making one run slow.
constexpr int max_values = 4096;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.c_str()));
    std::abort();
}

bool is_syntax_message(const std::string& message) {
    return message.starts_with("Error at line ") || message.starts_with("Invalid character at line ");
}

void read_every_way(const json::value& value) {
    try {
        const std::int32_t narrow = vkf::read_integer(value);
        if (value.is_int64() &&
            narrow != static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get_int64()))) {
            fail("an integer lost more than its high bits", json::serialize(value));
        }
    } catch (const std::exception& error) {
        if (std::string(error.what()).empty()) {
            fail("empty conversion message", json::serialize(value));
        }
    }
    try {
        static_cast<void>(vkf::read_integer64(value));
    } catch (const std::exception&) {
    }
    try {
        const std::string text = vkf::read_text(value);
        if (value.is_int64() && text != std::to_string(value.get_int64())) {
            fail("integer text", text);
        }
        if (value.is_string() && text != std::string_view(value.get_string())) {
            fail("string text", text);
        }
    } catch (const std::exception& error) {
        if (value.is_string() || value.is_number() || value.is_bool()) {
            fail("a scalar could not be read as text", error.what());
        }
    }
}

// Visits values depth-first, checking that each member is found again by its dotted path when
// no name on the way holds a dot.
void walk(const vkf::JsonDocument& doc, const json::value& value, const std::string& path, bool path_usable,
          int& budget) {
    if (--budget < 0) {
        return;
    }
    read_every_way(value);
    if (path_usable && &value != &doc.root() && doc.find(path) != &value) {
        fail("a member was not found by its path", path);
    }
    if (const json::object* object = value.if_object()) {
        for (const auto& member : *object) {
            const std::string_view name = member.key();
            // Where a name occurs twice, only the member that a lookup returns is checked.
            const bool usable = path_usable && name.find('.') == std::string_view::npos &&
                                object->if_contains(name) == &member.value();
            walk(doc, member.value(),
                 &value == &doc.root() ? std::string(name) : path + "." + std::string(name), usable, budget);
        }
    } else if (vkf::is_array(value)) {
        for (std::size_t i = 0; i < vkf::array_length(value); ++i) {
            walk(doc, vkf::array_element(value, i), path, false, budget);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The scanner that names a fault runs only on rejected texts, so give it every text here.
    const std::string described = vkf::describe_json_syntax_error(text);
    if (!described.empty() && !is_syntax_message(described)) {
        fail("odd syntax message", described);
    }

    try {
        const vkf::JsonDocument doc = vkf::JsonDocument::parse(text);
        int budget = max_values;
        walk(doc, doc.root(), "", true, budget);
        static_cast<void>(doc.find("response.count"));
        static_cast<void>(doc.find(""));
        static_cast<void>(doc.find("."));
        static_cast<void>(doc.find("response..items"));
    } catch (const std::exception& error) {
        const std::string message = error.what();
        if (!is_syntax_message(message)) {
            fail("parse failed without a syntax message", message);
        }
    }
    return 0;
}
