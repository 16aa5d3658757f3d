#pragma once
// Replacing a file's contents safely: whole or not at all, keeping what the file was. The saved
// friend list goes through it, in the window and in the exporter alike.
#include <string>
#include <string_view>

namespace vkf {

// Writes `text` to `path`, replacing what the file held.
//
// A regular file is replaced whole or not at all: the text goes to a new file beside it, which is
// flushed to the disk and then renamed over it, so a full disk or an I/O error leaves the old file
// as it was and no new file behind. The file keeps its permissions, its ACLs and other extended
// attributes (and its owner and group where the process may set them); a new file gets 0666 less
// the umask. A symbolic link stays a link and the file it points to is replaced. Written in place
// instead: a file with other hard links (they see the new list), a file whose name cannot go to a
// new file (a folder where none may be made, another user's file in a sticky folder, a file
// mounted over its name), a file whose attributes cannot all go to a new one; there, room for the
// whole list is made sure of first (taken where the file system can promise it, else looked up in
// the free room the disk reports), so a full disk leaves the old file as it was. And anything that
// is not a regular file (/dev/null takes the bytes; a pipe or device that stops taking them for a
// few seconds, or whose reader goes away, fails).
//
// While the new file is written, its name is kept for remove_unfinished_file (unfinished_file.h).
//
// A file another process holds locked (flock, fcntl or lockf record locks, open-file locks) is
// left untouched.
// Throws "Unable to create file "<path>": <reason>" when the file cannot be opened, locked, made
// or put in place (a FIFO without a reader fails at once), and "Stream write error" when a write,
// the flush to disk or the close fails.
void write_file_safely(const std::string& path, std::string_view text);

}  // namespace vkf
