/*
 * Builds the functions that store a member's list and that tell whether it is stored already. Each
 * factory returns a lambda owning copies of its path and extension, so it can outlive the caller's
 * arguments.
 */
#include "cli/list_destination.h"

#include "export/safe_file_write.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace vkf {

SaveList save_to_standard_output() {
    return [](const std::string& /*id*/, std::string_view text) {
        // write may take only part of the text, so the loop drops what was written and goes on.
        // EINTR means a signal came first, and the write is tried again.
        while (!text.empty()) {
            const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                // A return of zero sets no errno, so EIO stands in.
                throw std::runtime_error(std::string("Could not write to standard output: ") +
                                         std::strerror(written < 0 ? errno : EIO));
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    };
}

SaveList save_to_file(const std::string& path) {
    return [path](const std::string& /*id*/, std::string_view text) { write_file_safely(path, text); };
}

SaveList save_to_folder(const std::filesystem::path& folder, std::string_view extension) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Catches a path that exists but is no folder.
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw std::runtime_error("Unable to create folder \"" + folder.string() + "\": " + error.message());
    }
    // Id "5" with ".txt" goes to folder/5.txt.
    return [folder, extension = std::string(extension)](const std::string& id, std::string_view text) {
        write_file_safely((folder / (id + extension)).string(), text);
    };
}

ListSaved file_exists(const std::string& path) {
    return [path](const std::string& /*id*/) {
        // With an error_code, a failed lookup gives false instead of throwing.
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
