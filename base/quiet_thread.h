#pragma once
// A thread that takes no signal: it starts with every signal blocked (a thread inherits the mask of
// the one that makes it), so Ctrl-C and the like always reach the thread that watches for them.
#include <functional>
#include <thread>

namespace vkf {

// Starts `work` on such a thread; the caller's own mask is as it was once this returns.
std::thread start_quiet_thread(std::function<void()> work);

}  // namespace vkf
