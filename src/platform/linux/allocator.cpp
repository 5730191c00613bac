/*
 * Maps both allocator calls onto glibc's mallopt and malloc_trim.
 */
#include "platform/allocator.h"

#include <malloc.h>

namespace vm {

void limit_heaps(int n) { ::mallopt(M_ARENA_MAX, n); }

void release_free_memory() { ::malloc_trim(0); }

}  // namespace vm
