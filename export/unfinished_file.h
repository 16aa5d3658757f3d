#pragma once
// The hidden files saves are writing before they take their lists' names, kept where a signal
// handler can remove them: a program ended by a signal in the middle of saving leaves nothing
// behind. A group of lists put in place together keeps one name for each of its files.
#include <cstddef>

namespace vkf {

// How many hidden files may be kept at once: two save groups' worth, and the window's save.
inline constexpr std::size_t unfinished_files_kept = 352;

// Makes a file as g_mkstemp_full(`path_template`, `flags`, `mode`) does (the "XXXXXX" at the end of
// the template filled in place) and keeps its name for remove_unfinished_files. Every signal is
// held back meanwhile, so no handler can come between the making and the keeping. The descriptor,
// or -1 with errno set (EMFILE when unfinished_files_kept names are kept already). The new file is
// locked (flock) while its descriptor stays open. Saves run one at a time, not always from one thread.
int make_unfinished_file(char* path_template, int flags, int mode) noexcept;

// Tells make_unfinished_file that the calling thread holds back every signal for as long as it
// runs (a thread that writes saves and takes no signal), so that it need not hold them back for
// each file itself.
void signals_held_on_this_thread() noexcept;

// The file made under `path` has its final name, or is gone: nothing is left to remove. Called
// only once that is so, so that a signal just before it still finds the file.
void forget_unfinished_file(const char* path) noexcept;

// Removes every file saves are writing at this moment. Async-signal-safe: a handler that is about
// to end the program calls it first.
void remove_unfinished_files() noexcept;

}  // namespace vkf
