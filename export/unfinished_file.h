#pragma once
// The hidden file a save is writing before it takes the list's name, kept where a signal handler
// can remove it: a program ended by a signal in the middle of a save leaves nothing behind.

namespace vkf {

// Makes a file as g_mkstemp_full(`path_template`, `flags`, `mode`) does (the "XXXXXX" at the end of
// the template filled in place) and keeps its name for remove_unfinished_file. Every signal is held
// back meanwhile, so no handler can come between the making and the keeping. The descriptor, or
// -1 with errno set. The new file is locked (flock) while its descriptor stays open. One save at a time: the
// programs save from one thread.
int make_unfinished_file(char* path_template, int flags, int mode) noexcept;

// The file made last has its final name, or is gone: nothing is left to remove. Called only once
// that is so, so that a signal just before it still finds the file.
void forget_unfinished_file() noexcept;

// Removes the file a save is writing at this moment, if any. Async-signal-safe: a handler that is
// about to end the program calls it first.
void remove_unfinished_file() noexcept;

}  // namespace vkf
