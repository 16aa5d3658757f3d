#pragma once
// Small text helpers shared by the lookup and the window.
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

}  // namespace vkf
