/*
 * Filters the program's own options out of argv in place, closing the gaps with the arguments it
 * keeps.
 */
#include "app/command_line.h"

#include <string_view>

namespace vkf {

CommandLine take_command_line(int& argc, char** argv) {
    constexpr std::string_view no_transient = "--lcl-no-transient";
    constexpr std::string_view debug_log = "--debug-log=";
    constexpr std::string_view version = "--version";

    CommandLine options;
    int kept = argc > 0 ? 1 : 0;  // argv[0] is the program's name
    for (int i = kept; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == no_transient) {
            options.no_transient = true;
        } else if (arg.starts_with(debug_log)) {
            // A repeated option overwrites the earlier value.
            options.debug_log = std::string(arg.substr(debug_log.size()));
        } else if (arg == version) {
            options.version = true;
        } else {
            // For {prog, --version, -x}, -x moves to slot 1 and argc becomes 2.
            argv[kept++] = argv[i];
        }
    }
    if (kept < argc) {
        argv[kept] = nullptr;
    }
    argc = kept;
    return options;
}

}  // namespace vkf
