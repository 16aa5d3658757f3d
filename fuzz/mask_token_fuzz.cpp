// Any text and any token: mask_token must hide exactly what a plain, slow reading of the rule
// hides, and leave no run of the token's characters long enough to tell between its masks. The
// input is the token, a line feed, then the text (a token of at most 100 bytes).
#include "base/text.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t max_token_bytes = 100;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.c_str()));
    std::abort();
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The bytes of the character at `at`: a whole UTF-8 character, else one byte.
std::size_t character_length(std::string_view text, std::size_t at) {
    return std::max<std::size_t>(vkf::utf8_character_length(text, at), 1);
}

// A letter or digit outside ASCII: it breaks a run.
bool is_foreign_letter(std::string_view text, std::size_t at) {
    const std::size_t length = vkf::utf8_character_length(text, at);
    return length > 1 && g_unichar_isalnum(g_utf8_get_char(text.data() + at)) != FALSE;
}

// The rule read plainly: at each character, walk on over separators gathering the token's
// characters while what is gathered still stands in the token, and remember the last place where
// enough had been gathered; hide up to there, else keep the character.
std::string reference(std::string_view text, std::string_view token) {
    std::string letters;
    for (const char c : token) {
        if (is_ascii_alnum(c)) {
            letters.push_back(lower(c));
        }
    }
    if (letters.empty()) {
        return std::string(text);
    }
    const std::size_t shortest = std::min<std::size_t>(8, letters.size());
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t best_end = 0;
        if (is_ascii_alnum(text[at])) {
            std::string gathered;
            for (std::size_t next = at; next < text.size(); next += character_length(text, next)) {
                if (is_foreign_letter(text, next)) {
                    break;
                }
                if (!is_ascii_alnum(text[next])) {
                    continue;
                }
                gathered.push_back(lower(text[next]));
                if (letters.find(gathered) == std::string::npos) {
                    break;
                }
                if (gathered.size() >= shortest) {
                    best_end = next + 1;
                }
            }
        }
        if (best_end != 0) {
            out += vkf::token_mask;
            at = best_end;
        } else {
            const std::size_t length = character_length(text, at);
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t feed = input.find('\n');
    if (feed == std::string_view::npos || feed > max_token_bytes) {
        return 0;
    }
    const std::string_view token = input.substr(0, feed);
    const std::string_view text = input.substr(feed + 1);
    const std::string masked = vkf::mask_token(text, token);
    if (masked != reference(text, token)) {
        fail("mask_token and the plain reading differ", masked.substr(0, 200));
    }
    // Whatever the shape, a copy of an ASCII token as it was handed over never survives.
    const bool ascii = std::all_of(token.begin(), token.end(), [](char c) { return (c & 0x80) == 0; });
    const auto alnum = std::count_if(token.begin(), token.end(), is_ascii_alnum);
    if (ascii && alnum >= 8 && token.find(vkf::token_mask) == std::string_view::npos &&
        masked.find(token) != std::string::npos) {
        fail("the token survived the mask", masked.substr(0, 200));
    }
    return 0;
}
