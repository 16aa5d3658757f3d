#pragma once
// Where each command-line program starts and ends: its standard descriptors made safe, then its
// run; what escapes the run is told on standard error in one place.

namespace vkf {

// Exit status of a usage error, which also points the user to --help.
inline constexpr int exit_usage = 2;
// Exit status of any other error that ends the program.
inline constexpr int exit_failed = 1;

// Reopens closed standard descriptors on /dev/null, then returns what `run` returns. A UsageError
// is told as "<program>: <what>" with "Try '<program> --help' ..." and ends with exit_usage; any
// other exception as "<program>: <what>" on one line, with exit_failed.
int run_program(const char* program, int argc, char** argv, int (*run)(int argc, char** argv));

}  // namespace vkf
