#include "cli/program_main.h"

#include "base/safe_text.h"
#include "base/standard_descriptors.h"
#include "cli/usage_error.h"

#include <cstdio>
#include <exception>

namespace vkf {

int run_program(const char* program, int argc, char** argv, int (*run)(int argc, char** argv)) {
    // A closed standard descriptor would hand its number to the next file or socket opened.
    reopen_closed_standard_descriptors();
    try {
        return run(argc, argv);
    } catch (const UsageError& error) {
        (void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, error.what(),
                           program);
        return exit_usage;
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "%s: %s\n", program, single_line_sentence(error.what()).c_str());
        return exit_failed;
    }
}

}  // namespace vkf
