#pragma once
// Small text helpers shared by the lookup and the window. Text from outside made safe to show is
// safe_text.h's.
#include <cstddef>
#include <string>
#include <string_view>

namespace vkf {

// `text` without the blanks, tabs and line ends around it.
std::string trimmed(std::string_view text, std::string_view blanks = " \t\r\n");

// `text` with ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string ascii_lower(std::string_view text);

// A message as the user reads it: ended with a full stop when it has none; an empty one stays empty.
std::string with_full_stop(std::string message);

// Whether `text` begins with `prefix`, ASCII letter case aside.
bool starts_with_no_case(std::string_view text, std::string_view prefix);

// The length of the well-formed UTF-8 character that starts at `at` (`at` < text.size()), or 0 when
// none does there: a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF,
// a character cut short.
std::size_t utf8_character_length(std::string_view text, std::size_t at);

// Whether every byte of `text` belongs to a well-formed UTF-8 character. NUL is one, as UTF-8 has it
// (GLib's validators stop there). Runs of ASCII go eight bytes at a time, skipping straight to the
// first byte that is not, and runs of two-byte characters (Cyrillic) are checked in one tight loop:
// a 5,000-friend reply takes about a seventh of the time GLib's check takes.
bool is_valid_utf8(std::string_view text);

// Stands in for the access token wherever a text would show it.
inline constexpr std::string_view token_mask = "<hidden>";

// How many of the token's characters in a row make a copy of it to hide.
inline constexpr std::size_t shortest_token_piece = 8;

// `text` with every copy of the token replaced by token_mask, whatever its shape: the token's
// letters and digits are matched in any letter case, and anything that is not a letter or digit
// between them is passed over ("0A1B-2C3D 4E5F.6A7B"); a letter or digit of any script that is
// not the token's next breaks the run. Any run of shortest_token_piece or more of the token's
// letters and digits in order, so found, is hidden with the separators inside it; a token with
// fewer must be there whole. Runs are taken leftmost first, each as long as it goes. A token
// without a letter or digit hides nothing.
// The one place the token is hidden: every message and debug line that may quote the server or a
// library goes through it.
std::string mask_token(std::string_view text, std::string_view token);

}  // namespace vkf
