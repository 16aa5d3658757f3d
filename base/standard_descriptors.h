#pragma once
// Standard input, output and error as the program found them. A program started with one of them
// closed (`prog >&-`) would hand its number to the next file, pipe or socket it opens, and text
// meant for the terminal would go there: into a list being saved, into a TLS connection.

namespace vkf {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so no later file takes its
// number, and remembers which were. Called first thing in main, before anything opens a file.
void reopen_closed_standard_descriptors() noexcept;

// Whether descriptor `fd` (0, 1 or 2) was closed when the program started: writing to it then
// reaches no one, and output the user asked for there cannot be given.
bool closed_at_start(int fd) noexcept;

}  // namespace vkf
