#include "platform/memory/free_memory.hpp"

#include <cstdlib>  // which names the C library: __GLIBC__ is unset before a C library header

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform::memory {

#if defined(__GLIBC__)
namespace {
constexpr int LARGE_BLOCK = 1024 * 1024;
}
#endif

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
    // A fixed bound also keeps the C library from raising it.
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK);
#endif
}

}  // namespace platform::memory
