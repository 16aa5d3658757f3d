#pragma once
// How the exporter's process keeps memory it has freed.

namespace vkf {

// A run allocates and frees much the same few megabytes for every request: the reply, its records,
// the text of each list. Left to its defaults, glibc gives large blocks back to the system as soon as
// they are freed and has the kernel fault fresh pages in for the next request, which took a fifth of
// a batch's time. Kept for reuse instead, they cost nothing past the run's peak.
void keep_freed_memory_for_reuse();

}  // namespace vkf
