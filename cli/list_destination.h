#pragma once
// Where the exporter puts each member's list: standard output, one named file, or <ID>.txt in a
// folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vkf {

using SaveList = std::function<void(const std::string& id, std::string_view text)>;

// Writes the list to standard output; fails when that was closed at start.
SaveList save_to_standard_output();

// Writes the list to `path` with the window's writer, replacing what was there.
SaveList save_to_file(const std::string& path);

// Makes `folder` (and the folders above it) when missing, then writes each list to <folder>/<ID>.txt
// with the window's writer. A symbolic link to nothing yet gets its target made. Throws when the
// folder cannot be made, is not a folder, or cannot be written to.
SaveList save_to_folder(const std::filesystem::path& folder);

}  // namespace vkf
