#pragma once
// Text from outside (the server's replies and messages, a file's name or lines, what the user
// typed) made safe to show, each function named for what it guarantees. Which to use:
//   length_capped         a name the server chose, quoted where only its length can hurt.
//   printable_capped      any text from the server in a message: the window's and a terminal's.
//                         (printable_capped_json in lookup/document_reply_reader.h: the same for a
//                         value of a JSON reply, without a copy of a long string.)
//   single_line           a message, path or name on its way to a terminal, whole.
//   single_line_sentence  a failure's message as a program prints it.
//   quoted_single_line    a value the user gave, quoted back in a usage message.
#include <cstddef>
#include <string>
#include <string_view>

namespace vkf {

// How much of a text from the server a message may quote.
inline constexpr std::size_t max_quoted_characters = 200;

// At most `limit` characters: `text` unchanged when it has no more, else its first `limit` - 1
// characters and "…". Cut between UTF-8 characters; a byte that starts no valid character counts
// as one. Looks at no more of `text` than it keeps, so a huge text costs nothing.
std::string length_capped(std::string_view text, std::size_t limit = max_quoted_characters);

// Capped as length_capped caps it, and printable: each control character (C0, DEL, C1:
// U+0080-U+009F) and each byte that starts no valid UTF-8 character shown as '?'. NUL included,
// so the message reaches the user whole; and nothing in it can move a terminal's cursor or send it
// commands.
std::string printable_capped(std::string_view text, std::size_t limit = max_quoted_characters);

// On one line, length kept: each line break (CR LF, LF or CR) becomes one blank, and any other
// control character (C0, DEL, C1) becomes "?", so a message cannot move the cursor or send
// commands to the terminal. Other bytes pass as they are.
std::string single_line(std::string_view text);

// A failure's message as the window shows it, on one line as single_line puts it: ended with a
// full stop when it has none.
std::string single_line_sentence(std::string_view message);

// In double quotes, on one line as single_line puts it, cut to at most `limit` characters as
// length_capped cuts.
std::string quoted_single_line(std::string_view text, std::size_t limit = 40);

}  // namespace vkf
