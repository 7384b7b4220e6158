#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/memory/free_memory.hpp"

namespace platform::memory {
namespace {

constexpr std::size_t MIB = 1024 * 1024;

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total_pages = 0, resident_pages = 0;
    statm >> total_pages >> resident_pages;
    return resident_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Each large block is mapped on its own, also after a larger one was freed (which would otherwise raise
// the bound to its size), so that its pages go back when it is freed.
TEST(FreeMemory, LargeBlocksAreMappedOnTheirOwnWhateverWasFreedBefore) {
    return_large_blocks_when_freed();
    for (const std::size_t size : {8 * MIB, 2 * MIB, MIB}) {
        SCOPED_TRACE(size);
        const std::size_t mapped_before = mallinfo2().hblkhd;
        void* volatile block = std::malloc(size);
        EXPECT_GE(mallinfo2().hblkhd, mapped_before + size);
        std::free(block);
        EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
    }
}

// Freed pages below a block still in use, which freeing alone leaves with the process, go back.
TEST(FreeMemory, ReturnsFreedHeapPagesBelowABlockInUse) {
    std::vector<void*> blocks(64);
    for (void*& block : blocks) {
        block = std::malloc(64 * 1024);
        std::memset(block, 1, 64 * 1024);
    }
    void* volatile in_use = std::malloc(64 * 1024);
    for (void* block : blocks) std::free(block);
    const std::size_t before = resident_bytes();
    return_free_memory();
    EXPECT_LE(resident_bytes() + 3 * MIB, before);
    std::free(in_use);
}

}  // namespace
}  // namespace platform::memory
