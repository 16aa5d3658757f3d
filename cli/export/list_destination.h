#pragma once
// Where the exporter puts each member's list: standard output, one named file, or <ID>.txt (.csv,
// .jsonl) in a folder.
#include "export/save_group.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

using SaveList = std::function<void(const std::string& id, std::string text)>;

// Whether a member's list is already where it would be saved.
using ListSaved = std::function<bool(const std::string& id)>;

// Writes `text` to standard output whole; throws "Could not write to standard output: <reason>", also
// when that was closed at start.
void write_standard_output(std::string_view text);

// Writes the list to standard output; fails when that was closed at start.
SaveList save_to_standard_output();

// Writes the list to `path` with the window's writer, replacing what was there. Hidden files an
// earlier run killed outright left beside it are removed first (abandoned_files.h).
SaveList save_to_file(const std::string& path);

// Makes `folder` (and the folders above it) when missing, then writes each list to
// <folder>/<ID><extension> with the window's writer. A symbolic link to nothing yet gets its target
// made. Throws when the folder cannot be made, is not a folder, or cannot be written to. Hidden
// files of lists that an earlier run killed outright left there are removed first.
SaveList save_to_folder(const std::filesystem::path& folder, std::string_view extension);

// The lists of a folder written as save_to_folder writes them, but put in place in groups: `save`
// hands each over to be written aside on a thread of its own, `put_in_place` gives a group its names
// with one flush (save_group_thread.h), and `seal_group` starts on that while the run goes on.
struct GroupedFolder {
    SaveList save;
    std::function<std::vector<GroupMember>()> put_in_place;
    std::function<void()> seal_group;
};
GroupedFolder save_to_folder_in_groups(const std::filesystem::path& folder, std::string_view extension);

// Whether `path` names a file already (through a symbolic link, the file it leads to); the same id
// is given for every member, as there is only one.
ListSaved file_exists(const std::string& path);

// Whether <folder>/<ID><extension> is a file already.
ListSaved list_in_folder(const std::filesystem::path& folder, std::string_view extension);

}  // namespace vkf
