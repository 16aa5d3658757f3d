#include "cli/export/list_destination.h"

#include "base/standard_descriptors.h"
#include "cli/member_id.h"
#include "export/abandoned_files.h"
#include "export/link_chain.h"
#include "export/safe_file_write.h"
#include "export/save_group_thread.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vkf {

namespace {

// `path`, or, when it is a symbolic link to nothing yet, the name at the end of its chain: the
// folder is made there and the link then leads to it, as it would for a file.
std::filesystem::path through_dangling_links(std::filesystem::path path) {
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();  // "lists/" names the same as "lists"
    }
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) ||
        std::filesystem::exists(path, error)) {
        return path;
    }
    // A loop is told by making the folder.
    return end_of_links(path.string()).value_or(path.string());
}

}  // namespace

void write_standard_output(std::string_view text) {
    // Closed when the program started: /dev/null stands in for it now, and would swallow the list.
    if (closed_at_start(STDOUT_FILENO)) {
        throw std::runtime_error(std::string("Could not write to standard output: ") + std::strerror(EBADF));
    }
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw std::runtime_error(std::string("Could not write to standard output: ") +
                                     std::strerror(written < 0 ? errno : EIO));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

SaveList save_to_standard_output() {
    return [](const std::string& /*id*/, std::string_view text) { write_standard_output(text); };
}

SaveList save_to_file(const std::string& path) {
    remove_abandoned_saves_of(path);
    return [path](const std::string& /*id*/, std::string_view text) { write_file_safely(path, text); };
}

namespace {

// Makes the folder ready for the lists, as save_to_folder tells.
void prepare_folder(const std::filesystem::path& folder, std::string_view extension) {
    std::error_code error;
    std::filesystem::create_directories(through_dangling_links(folder), error);
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw std::runtime_error("Unable to create folder \"" + folder.string() + "\": " + error.message());
    }
    // A folder that cannot take the lists (read-only, not ours) is told now, before any request.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        throw std::runtime_error("Unable to write to folder \"" + folder.string() +
                                 "\": " + std::strerror(errno));
    }
    remove_abandoned_files(folder.string(), [extension](std::string_view name) {
        if (!name.ends_with(extension)) {
            return false;
        }
        const std::string_view id = name.substr(0, name.size() - extension.size());
        return !member_id_problem(id) && canonical_member_id(id) == id;
    });
}

}  // namespace

SaveList save_to_folder(const std::filesystem::path& folder, std::string_view extension) {
    prepare_folder(folder, extension);
    return [folder, extension = std::string(extension)](const std::string& id, std::string_view text) {
        write_file_safely((folder / (id + extension)).string(), text);
    };
}

GroupedFolder save_to_folder_in_groups(const std::filesystem::path& folder, std::string_view extension) {
    prepare_folder(folder, extension);
    auto group = std::make_shared<SaveGroupThread>();
    return {[group, folder, extension = std::string(extension)](const std::string& id, std::string text) {
                group->add(id, (folder / (id + extension)).string(), std::move(text));
            },
            [group] { return group->put_in_place(); }, [group] { group->seal(); }};
}

ListSaved file_exists(const std::string& path) {
    return [path](const std::string& /*id*/) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    };
}

ListSaved list_in_folder(const std::filesystem::path& folder, std::string_view extension) {
    return [folder, extension = std::string(extension)](const std::string& id) {
        std::error_code error;
        return std::filesystem::exists(folder / (id + extension), error);
    };
}

}  // namespace vkf
