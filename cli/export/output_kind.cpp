/*
 * Decides from the number of members, the path, the format and the depth where the lists go;
 * check() and main both ask here, and the folder test reads the disk, so an answer can change
 * between calls.
 */
#include "cli/export/output_kind.h"

#include "cli/member_id.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vkf {

namespace {

// A failed lookup counts as no folder instead of throwing.
bool names_folder(const std::string& path) {
    std::error_code error;
    return path.ends_with('/') || std::filesystem::is_directory(path, error);
}

}  // namespace

bool several_members(const Options& options) {
    if (options.input) {
        // Even a file holding one id counts as several, as it has not been read yet.
        return true;
    }
    std::vector<std::string> ids;
    ids.reserve(options.ids.size());
    for (const std::string& id : options.ids) {
        ids.push_back(canonical_member_id(id));
    }
    return without_repeats(ids).size() > 1;
}

OutputKind output_kind(const Options& options) {
    // The friends' lists of --depth=2 make several members of one.
    const bool several = several_members(options) || options.depth == 2;
    if (!options.output || *options.output == "-") {
        return several ? OutputKind::table_to_standard_output : OutputKind::standard_output;
    }
    const std::string& path = *options.output;
    // Tested before the extension, so an existing folder named "all.csv" stays a folder.
    if (names_folder(path)) {
        return OutputKind::folder;
    }
    if (!several) {
        return OutputKind::file;
    }
    if (options.format != ListFormat::lines && path.ends_with(list_file_extension(options.format))) {
        return OutputKind::table_file;
    }
    return OutputKind::folder;
}

bool is_table(OutputKind kind) {
    return kind == OutputKind::table_to_standard_output || kind == OutputKind::table_file;
}

}  // namespace vkf
