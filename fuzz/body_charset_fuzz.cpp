// A reply body with any Content-Type: decoding gives valid UTF-8 or a clear, printable message that
// quotes no more than 200 characters of what the server sent; our UTF-8 check agrees with GLib's.
#include "base/text.h"
#include "http/body_charset.h"
#include "http/http_errors.h"

#include <glib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.c_str()));
    std::abort();
}

// g_utf8_validate stops at NUL, which UTF-8 allows, so each stretch between NULs is checked.
bool valid_utf8(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr) == FALSE) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Real headers most of the time, so the fuzzer spends its effort on the bodies.
std::string content_type(FuzzedDataProvider& input) {
    static constexpr std::array<const char*, 9> charsets{"utf-8",    "UTF-8",      "windows-1251",
                                                         "koi8-r",   "iso-8859-1", "utf-16",
                                                         "UTF-16LE", "\"cp1251\"", "bogus-set"};
    switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return "application/json; charset=" +
                   std::string(
                       charsets.at(input.ConsumeIntegralInRange<std::size_t>(0, charsets.size() - 1)));
        case 1:
            return "application/json";
        default:
            return input.ConsumeRandomLengthString(128);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string type = content_type(input);
    const std::string body = input.ConsumeRemainingBytesAsString();

    const std::string charset = vkf::charset_of(type);
    if (charset.size() > type.size()) {
        fail("charset longer than its header", charset);
    }
    // Our own check of UTF-8 (words of ASCII at a time) must agree with GLib's on every input.
    if (vkf::is_valid_utf8(body) != valid_utf8(body)) {
        fail("the UTF-8 check disagrees with GLib's", std::to_string(body.size()) + " bytes");
    }
    try {
        const std::string text = vkf::decode_body(body, type);
        if (!valid_utf8(text)) {
            fail("decoded text is not UTF-8", type);
        }
        if ((charset.empty() || g_ascii_strcasecmp(charset.c_str(), "utf-8") == 0) && text != body) {
            fail("a UTF-8 body changed", charset);
        }
    } catch (const vkf::HttpError& error) {
        const std::string message = error.what();
        if (message.empty()) {
            fail("empty message", type);
        }
        for (const unsigned char c : message) {
            if (c < 0x20 || c == 0x7f) {
                fail("a control character from the server reached the message", message);
            }
        }
        // The longest fixed part is "The server's reply uses an unknown character set: " and ".".
        if (!valid_utf8(message) ||
            g_utf8_strlen(message.data(), static_cast<gssize>(message.size())) > 60 + 200) {
            fail("a message that quotes more than 200 characters of the server's text",
                 message.substr(0, 80));
        }
    }
    return 0;
}
