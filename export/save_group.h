#pragma once
// Many lists saved as safely as write_file_safely saves one, with one flush to the disk for all of
// them instead of two each: each list goes to a hidden file beside its name as it comes, and a
// flush then puts the whole group in place, as a database commits a group of transactions. A crash
// at any moment leaves each name with its old file or its new one, whole.
#include "base/file_descriptor.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// The most members a group holds: each keeps a hidden file's name for the stop signal's handler,
// and up to two descriptors (its new file, and the old one locked); a group is put in place while
// the next one is written, so twice this many at most.
inline constexpr std::size_t save_group_most = 160;

// How a member of a group ended: in place, or failed with the sentence the user reads.
struct GroupMember {
    std::string key;
    std::optional<std::string> failure;
};

// The flushes a group asks of the disk: the data of every file on the file system of the folder
// open as `fd`, and a folder's entries. Tests count or fail them.
struct GroupFlushes {
    std::function<int(int fd)> data;
    std::function<int(int fd)> folder;
};

// The real flushes: syncfs and fsync.
GroupFlushes disk_flushes();

class SaveGroup {
  public:
    explicit SaveGroup(GroupFlushes flushes = disk_flushes());
    SaveGroup(const SaveGroup&) = delete;
    SaveGroup& operator=(const SaveGroup&) = delete;
    SaveGroup(SaveGroup&&) = delete;
    SaveGroup& operator=(SaveGroup&&) = delete;
    // What was not put in place is removed; the old files stay as they were.
    ~SaveGroup();

    // Writes `text` for `path` as write_file_safely would, into a hidden file that takes the name
    // at the next put_in_place; what write_file_safely writes in place (a device, a file with other
    // links, one whose name cannot go to a new file) is written now. Throws as write_file_safely; a
    // failed member is not part of the group.
    void add(const std::string& key, const std::string& path, std::string_view text);

    // Members added since the last put_in_place.
    [[nodiscard]] std::size_t size() const;

    // Flushes the group's data to the disk once, gives each file its name, then flushes each
    // folder once. A failed data flush fails every member (their hidden files removed, the old
    // files left whole); a name that cannot be taken fails its member alone. In the order added.
    std::vector<GroupMember> put_in_place();

  private:
    struct Pending;
    std::shared_ptr<const FileDescriptor> open_folder(const std::string& folder);

    GroupFlushes flushes_;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::map<std::string, std::shared_ptr<const FileDescriptor>> folders_;  // the group's, by path
};

}  // namespace vkf
