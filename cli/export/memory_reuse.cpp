#include "cli/export/memory_reuse.h"

#include <cstddef>

#include <malloc.h>

namespace vkf {

void keep_freed_memory_for_reuse() {
    // Blocks up to the largest reply the client takes (16 MiB) come from the heap rather than from
    // mappings of their own, and the heap's top is not trimmed while it is below 64 MiB. Fixing the
    // thresholds also turns off glibc's own adjusting of them.
    constexpr int largest_from_heap = 32 * 1024 * 1024;
    constexpr int kept_at_top = 64 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, largest_from_heap);
    mallopt(M_TRIM_THRESHOLD, kept_at_top);
}

}  // namespace vkf
