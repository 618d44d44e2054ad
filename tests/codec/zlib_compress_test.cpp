#include "codec/zlib_compress.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/codec_support.hpp"

namespace zanur::codec {
namespace {

using namespace testing;

// Deflate fed in pieces gives the very bytes of one call over the whole input (the tile writer
// relies on it to keep the wire bytes of a message whatever its piece size), and inflates back.
TEST(DeflateAppender, PiecesGiveTheBytesOfOneCall) {
    const Rgba text = text_like(640, 360, 2), grain = noise(256, 256, 7);
    std::vector<std::pair<const char*, Bytes>> inputs = {{"text", text.pixels}, {"noise", grain.pixels}, {"empty", {}}};
    for (const auto& [name, input] : inputs)
        for (const std::uint32_t level : {1u, 6u, 9u})
            for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536}, input.size() + 1}) {
                auto whole = zlib_compress(input, level);
                ASSERT_TRUE(whole.ok());
                Bytes out = {0xAB};  // appended behind what is there
                DeflateAppender z(level, out, input.size());
                for (std::size_t at = 0; at < input.size(); at += piece)
                    ASSERT_TRUE(z.feed(std::span(input).subspan(at, std::min(piece, input.size() - at))).ok());
                ASSERT_TRUE(z.finish().ok());
                ASSERT_EQ(out.size(), whole->size() + 1) << name << " level " << level << " piece " << piece;
                EXPECT_EQ(out[0], 0xAB);
                EXPECT_TRUE(std::equal(whole->begin(), whole->end(), out.begin() + 1))
                    << name << " level " << level << " piece " << piece;
                Bytes back(input.size() + 1);
                uLongf back_size = back.size();
                ASSERT_EQ(uncompress(back.data(), &back_size, out.data() + 1, out.size() - 1), Z_OK);
                EXPECT_TRUE(std::equal(input.begin(), input.end(), back.begin()) && back_size == input.size());
            }
}

// A finished stream takes nothing more.
TEST(DeflateAppender, NothingAfterTheEnd) {
    Bytes out;
    DeflateAppender z(6, out, 10);
    ASSERT_TRUE(z.feed(Bytes{1, 2, 3}).ok());
    ASSERT_TRUE(z.finish().ok());
    const Bytes done = out;
    EXPECT_FALSE(z.feed(Bytes{4}).ok());
    EXPECT_EQ(out, done);
}

}  // namespace
}  // namespace zanur::codec
