#pragma once
// vkfriends-history writes a graph into a hidden file beside the one named, which takes the name
// once it is whole: a signal that ends the program meanwhile must not leave the hidden file behind.
namespace vkf {

// From now on, each signal that would end the program and can be caught (a terminal's Ctrl-C and
// Ctrl-\, a hang-up, kill's TERM, a limit reached, ...) first removes the hidden files being
// written, then ends the program as that signal does. Throws the user's sentence when a handler
// cannot be put in place.
void remove_unfinished_files_on_ending_signals();

}  // namespace vkf
