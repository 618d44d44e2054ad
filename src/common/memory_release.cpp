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

}  // namespace zanur
