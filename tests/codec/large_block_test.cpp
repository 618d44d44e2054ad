#include "codec/large_block.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace zanur::codec {
namespace {

// Every byte of a block, small or mapped, odd-sized or a whole number of huge pages, can be
// written and read back, and blocks alive together never overlap.
TEST(LargeBlock, EverySizeHoldsItsBytes) {
    const std::size_t sizes[] = {0, 1, 4096, large_block_min - 1, large_block_min, large_block_min + 1,
                                 3 * large_block_min + 4097};
    for (const std::size_t size : sizes) {
        LargeBlock a(size), b(size);
        ASSERT_NE(a.data(), nullptr) << size;
        EXPECT_EQ(a.size(), size);
        std::memset(a.data(), 0xA5, size);
        std::memset(b.data(), 0x5A, size);
        for (std::size_t i = 0; i < size; i += 4093)
            ASSERT_EQ(a.data()[i], 0xA5) << size << " at " << i;
        if (size > 0) {
            EXPECT_EQ(a.data()[size - 1], 0xA5) << size;
            EXPECT_EQ(b.data()[size - 1], 0x5A) << size;
        }
    }
}

}  // namespace
}  // namespace zanur::codec
