// Large blocks go back to the system as soon as they are freed, also after the first one: the
// allocator would otherwise raise its limit and keep later whole-screen buffers in its heaps.
#include "common/memory_release.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zanur {
namespace {

// It reads glibc's own heap figures: a sanitizer's allocator replaces glibc's and has none.
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
TEST(MemoryRelease, EveryLargeBlockIsGivenBackWhenFreed) {
    give_back_large_blocks_at_once();
    constexpr std::size_t screen = 1920 * 1080 * 4;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::size_t before = mallinfo2().hblkhd;
        auto* block = static_cast<char*>(std::malloc(screen));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, screen);
        asm volatile("" : : "r"(block) : "memory");  // the block is used, not optimised away
        EXPECT_GE(mallinfo2().hblkhd, before + screen);
        std::free(block);
        EXPECT_EQ(mallinfo2().hblkhd, before);
    }
    // Small blocks stay in the heap, where reusing them costs nothing.
    const std::size_t before = mallinfo2().hblkhd;
    auto* small = static_cast<char*>(std::malloc(64 * 1024));
    asm volatile("" : : "r"(small) : "memory");
    EXPECT_EQ(mallinfo2().hblkhd, before);
    std::free(small);
}
#endif

}  // namespace
}  // namespace zanur
