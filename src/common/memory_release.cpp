#include "common/memory_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zanur {

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void give_back_large_blocks_at_once() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace zanur
