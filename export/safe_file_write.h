#pragma once
// Replacing a file's contents safely: whole or not at all, keeping what the file was. The saved
// friend list goes through it, in the window and in the exporter alike.
#include <memory>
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
// While the new file is written, its name is kept for remove_unfinished_files (unfinished_file.h).
//
// A file another process holds locked (flock, fcntl or lockf record locks, open-file locks) is
// left untouched.
// Throws "Unable to create file "<path>": <reason>" when the file cannot be opened, locked, made
// or put in place (a FIFO without a reader fails at once), and "Stream write error" when a write,
// the flush to disk or the close fails.
void write_file_safely(const std::string& path, std::string_view text);

// The file a save of `path` writes: `path`, or the end of its chain of symbolic links.
std::string saved_file_name(const std::string& path);

// What of a file's `name` the hidden file a save writes beside it carries: ".<this>.XXXXXX".
std::string hidden_save_name(const std::string& name);

// A file written piece by piece over a long while and put in place whole at the end, for a table
// that grows as lists arrive. A regular file (or a new one) gets a hidden new file beside it at once,
// with the old file's permissions, owner, ACLs and other attributes, and the old file stays locked
// and untouched until commit renames the new one over it; anything else (/dev/null, a pipe, a
// device) is written as the pieces come. Where write_file_safely would write in place (the folder
// takes no new file, the attributes cannot go to one), this refuses at once instead, as a file
// written in place could not stay whole. The old file's other hard links keep the old contents.
class GrowingFile {
  public:
    // Throws "Unable to create file "<path>": <reason>".
    explicit GrowingFile(const std::string& path);
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;
    GrowingFile(GrowingFile&&) = delete;
    GrowingFile& operator=(GrowingFile&&) = delete;
    // Without commit, the hidden file is removed and the old file left as it was.
    ~GrowingFile();

    // Throws "Stream write error".
    void append(std::string_view text);
    // Flushes the new file to the disk and gives it the path's name; throws as the two above.
    void commit();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vkf
