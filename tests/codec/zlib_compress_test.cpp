#include "codec/zlib_compress.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/codec_support.hpp"

namespace zanur::codec {
namespace {

// Every level gives a zlib stream that zlib itself inflates back to the input, appended behind
// what `out` held; higher levels never give more bytes on text than level 1, level 0 only
// stores, and levels above 9 act as 9.
TEST(ZlibCompress, EveryLevelInflatesBackWithZlib) {
    const Rgba text = text_like(640, 360, 2), grain = noise(256, 256, 7);
    std::vector<std::pair<const char*, Bytes>> inputs = {{"text", text.pixels}, {"noise", grain.pixels}, {"empty", {}}};
    for (const auto& [name, input] : inputs) {
        std::size_t level1 = 0;
        for (const std::uint32_t level : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u}) {
            Bytes out = {0xAB};
            ASSERT_TRUE(zlib_compress_append(input, level, out).ok()) << name << " level " << level;
            EXPECT_EQ(out[0], 0xAB);
            Bytes back(input.size() + 1);
            uLongf back_size = back.size();
            ASSERT_EQ(uncompress(back.data(), &back_size, out.data() + 1, out.size() - 1), Z_OK)
                << name << " level " << level;
            ASSERT_EQ(back_size, input.size());
            EXPECT_TRUE(std::equal(input.begin(), input.end(), back.begin())) << name << " level " << level;
            const std::size_t packed = out.size() - 1;
            if (level == 0) {
                EXPECT_GT(packed, input.size()) << name;
            }
            if (level == 1) level1 = packed;
            if (level > 1 && std::string(name) == "text") {
                EXPECT_LE(packed, level1) << "level " << level;
            }
            if (level == 12) {
                auto nine = zlib_compress(input, 9);
                ASSERT_TRUE(nine.ok());
                EXPECT_EQ(Bytes(out.begin() + 1, out.end()), *nine) << name;
            }
        }
    }
}

// A stream far smaller than its input leaves no room for the input's bound behind it: messages
// wait in queues, and a whole screen's bound is megabytes.
TEST(ZlibCompress, TheResultHoldsLittleMoreThanItsBytes) {
    const Bytes flat(8 << 20, 0x55);
    auto out = zlib_compress(flat, 6);
    ASSERT_TRUE(out.ok());
    EXPECT_LT(out->capacity(), std::size_t{64} << 10);
}

}  // namespace
}  // namespace zanur::codec
