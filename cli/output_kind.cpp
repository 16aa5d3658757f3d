/*
 * Chooses where the lists go from the output path, the format and whether there may be several
 * members. The order of the tests matters: with several ids and csv, lists.csv is a table file,
 * unless a folder of that name exists, which wins.
 */
#include "cli/output_kind.h"

#include <filesystem>
#include <system_error>

namespace vkf {

namespace {

// The error_code overload makes a missing or unreadable path false instead of throwing.
bool names_folder(const std::string& path) {
    std::error_code error;
    return path.ends_with('/') || std::filesystem::is_directory(path, error);
}

}  // namespace

OutputKind output_kind(const Options& options) {
    // The friends' lists of --depth=2 make several members of one.
    const bool several = options.input || options.ids.size() > 1 || options.depth == 2;
    if (!options.output || *options.output == "-") {
        return several ? OutputKind::table_to_standard_output : OutputKind::standard_output;
    }
    const std::string& path = *options.output;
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
