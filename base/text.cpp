#include "base/text.h"

#include <glib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vkf {

namespace {

bool byte_in(std::string_view text, std::size_t at, unsigned low, unsigned high) {
    if (at >= text.size()) {
        return false;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= low && byte <= high;
}

// The index, in memory order, of the first byte of a word with a bit of `bits` set (not 0).
std::size_t first_byte_set(std::uint64_t bits) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(bits)) / 8;
    }
}

}  // namespace

std::size_t utf8_character_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    unsigned second_low = 0x80;
    unsigned second_high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (!byte_in(text, at + 1, second_low, second_high)) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (!byte_in(text, at + k, 0x80, 0xBF)) {
            return 0;
        }
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        // ASCII a word at a time; a word that holds another byte leads straight to the first such.
        for (std::uint64_t word = 0; at + sizeof word <= size; at += sizeof word) {
            std::memcpy(&word, text.data() + at, sizeof word);
            if (const std::uint64_t high = word & high_bits; high != 0) {
                at += first_byte_set(high);
                break;
            }
        }
        // Then character by character: a run of two-byte letters (a Cyrillic name) stays here, and
        // an ASCII byte goes back to words while a whole one is left.
        while (at < size) {
            const auto lead = static_cast<unsigned char>(text[at]);
            if (lead < 0x80) {
                if (at + sizeof(std::uint64_t) <= size) {
                    break;
                }
                ++at;
            } else if (lead >= 0xC2 && lead <= 0xDF && byte_in(text, at + 1, 0x80, 0xBF)) {
                at += 2;
            } else {
                const std::size_t length = utf8_character_length(text, at);
                if (length == 0) {
                    return false;
                }
                at += length;
            }
        }
    }
    return true;
}

std::string trimmed(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return g_ascii_tolower(c); });
    return lower;
}

std::string with_full_stop(std::string message) {
    if (!message.empty() && message.back() != '.') {
        message += '.';
    }
    return message;
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

namespace {

bool is_token_character(char c) {
    return g_ascii_isalnum(c) != FALSE;
}

// Stands in the text's letters for a letter or digit outside ASCII: no token holds one, so it
// breaks a run as another word's letter does.
constexpr char foreign_letter = '\0';

// The letters and digits of `text` in lower case: what any copy of a token keeps of it, whatever
// its letter case and whatever stands between its characters.
std::string token_characters(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (is_token_character(c)) {
            kept.push_back(g_ascii_tolower(c));
        }
    }
    return kept;
}

// How many of `seen` from `from` on, in a row, stand in `token` in that order: the longest run.
std::size_t longest_run(std::string_view seen, std::size_t from, std::string_view token) {
    std::size_t longest = 0;
    for (std::size_t start = token.find(seen[from]); start != std::string_view::npos;
         start = token.find(seen[from], start + 1)) {
        std::size_t length = 1;
        while (from + length < seen.size() && start + length < token.size() &&
               seen[from + length] == token[start + length]) {
            ++length;
        }
        longest = std::max(longest, length);
    }
    return longest;
}

}  // namespace

std::string mask_token(std::string_view text, std::string_view token) {
    const std::string letters = token_characters(token);
    if (letters.empty()) {
        return std::string(text);
    }
    // A message may quote the token cut short ("f0e7d3c2..."), in capitals, or in pieces, so any
    // run long enough to tell goes, not only the whole token.
    const std::size_t shortest = std::min(shortest_token_piece, letters.size());
    // The text's letters and digits in lower case, and where each stands in the text; everything
    // else (blanks, punctuation, broken bytes) is passed over.
    std::string seen;
    std::vector<std::size_t> place;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::max<std::size_t>(utf8_character_length(text, at), 1);
        if (is_token_character(text[at])) {
            seen.push_back(g_ascii_tolower(text[at]));
            place.push_back(at);
        } else if (length > 1 && g_unichar_isalnum(g_utf8_get_char(text.data() + at)) != FALSE) {
            seen.push_back(foreign_letter);
            place.push_back(at);
        }
        at += length;
    }
    std::string masked;
    masked.reserve(text.size());
    std::size_t copied = 0;  // the text before this is in `masked`
    for (std::size_t from = 0; from < seen.size();) {
        const std::size_t length = seen[from] == foreign_letter ? 0 : longest_run(seen, from, letters);
        if (length < shortest) {
            ++from;
            continue;
        }
        // A run starts and ends with one of the token's characters, which are ASCII.
        masked.append(text.substr(copied, place[from] - copied)).append(token_mask);
        copied = place[from + length - 1] + 1;
        from += length;
    }
    masked.append(text.substr(copied));
    return masked;
}

}  // namespace vkf
