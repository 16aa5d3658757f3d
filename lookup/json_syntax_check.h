#pragma once

#include <string>
#include <string_view>

namespace vkf {

// Finds the first fault in a text that is not well-formed JSON and returns the sentence the user
// reads for it:
//   "Error at line L, Pos P:Unexpected token (T) encountered."  a token that cannot stand there,
//                                                              T as it appears in the text
//   "Error at line L, Pos P:Unexpected EOF encountered."        the text ends inside a value
//   "Error at line L, Pos P:Invalid escape sequence (E) encountered."  a bad backslash escape
//   "Invalid character at line L, pos P: 'C'"                  a byte that cannot begin any token,
//                                                              or that may not stand inside a string
// Lines count from 0 by the line breaks passed (LF, CR LF or a lone CR), positions from 0 in bytes
// within the line. Only the first complete value is examined, as the parser does; returns an empty
// string when that value is well formed.
std::string describe_json_syntax_error(std::string_view text);

// "Error at line L, Pos P:" for a byte offset, counted as above.
std::string json_error_prefix(std::string_view text, std::size_t offset);

}  // namespace vkf
