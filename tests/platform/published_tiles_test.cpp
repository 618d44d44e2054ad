// Published pictures brought up to date tile by tile: whatever buffer comes back and whatever it
// held, the picture it is brought to equals the whole screen converted, and the digests it carries
// are the tile codec's of that picture.
#include <gtest/gtest.h>

#include <random>

#include "codec/frame_delta.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/capture/published_tiles.hpp"

namespace zanur::capture {
namespace {

constexpr std::uint32_t W = 200, H = 150;  // edge tiles narrower and shorter than the others
constexpr std::size_t PITCH = W * 4 + 32;  // rows further apart than their pixels

struct Screen {
    std::vector<std::uint8_t> bgrx = std::vector<std::uint8_t>(PITCH * H);
    explicit Screen(std::uint32_t seed) {
        std::mt19937 random(seed);
        for (auto& b : bgrx) b = static_cast<std::uint8_t>(random());
    }
    // Paints a rectangle and returns it as damage.
    Rect paint(Rect r, std::uint8_t value) {
        for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
            for (std::uint32_t x = r.x; x < r.x + r.w; ++x)
                for (int k = 0; k < 3; ++k) bgrx[y * PITCH + x * 4 + k] = static_cast<std::uint8_t>(value + k + x);
        return r;
    }
    std::vector<std::uint8_t> rgba() const {
        std::vector<std::uint8_t> out(std::size_t{W} * H * 4);
        bgra_to_rgba_into(bgrx.data(), bgrx.size(), PITCH, W, H, out.data());
        return out;
    }
};

struct Buffer {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t{W} * H * 4);
    PixelsTag holds;
};

void expect_current(const PublishedTiles& tiles, const Screen& screen, const Buffer& b, const char* step) {
    EXPECT_TRUE(b.pixels == screen.rgba()) << step;
    EXPECT_EQ(tiles.digests(), codec::tile_digests(b.pixels, W, H)) << step;
}

bool update(PublishedTiles& tiles, const Screen& screen, Buffer& b) {
    const bool changed = tiles.update(screen.bgrx.data(), PITCH, b.pixels.data(), b.holds);
    b.holds = tiles.tag();
    return changed;
}

// Three buffers taken in turn, as the capture's pool hands them back: each holds an older picture
// when it comes round again, and must show every change made since.
TEST(PublishedTiles, EveryBufferComesUpToTheWholeScreen) {
    Screen screen(1);
    PublishedTiles tiles(W, H);
    Buffer buffers[3];
    EXPECT_TRUE(update(tiles, screen, buffers[0]));
    expect_current(tiles, screen, buffers[0], "first");

    const Rect changes[] = {{0, 0, 10, 10}, {190, 140, 10, 10}, {60, 60, 8, 8}, {63, 0, 2, 150}, {0, 127, 200, 2}, {5, 5, 1, 1}};
    std::uint8_t value = 10;
    int turn = 1;
    for (const Rect& r : changes) {
        tiles.damage(std::vector<Rect>{screen.paint(r, value += 20)});
        Buffer& b = buffers[turn++ % 3];
        EXPECT_TRUE(update(tiles, screen, b));
        expect_current(tiles, screen, b, "after a change");
    }
}

TEST(PublishedTiles, SameBytesAgainAreNoChangeAndUnknownDamageConvertsAll) {
    Screen screen(2);
    PublishedTiles tiles(W, H);
    Buffer b;
    update(tiles, screen, b);
    const std::vector<std::uint8_t> before = screen.bgrx;
    tiles.damage(std::vector<Rect>{screen.paint({20, 20, 30, 30}, 0)});
    screen.bgrx = before;  // painted back before the look: damage, but the same bytes
    EXPECT_FALSE(update(tiles, screen, b));
    expect_current(tiles, screen, b, "same bytes");

    // A buffer of unknown contents (a fresh one, or another screen's) is converted whole.
    Buffer stranger;
    std::fill(stranger.pixels.begin(), stranger.pixels.end(), 7);
    stranger.holds = PixelsTag{12345, 1, std::nullopt};
    EXPECT_FALSE(update(tiles, screen, stranger));
    expect_current(tiles, screen, stranger, "unknown buffer");

    Screen other(3);
    tiles.damage(std::nullopt);
    EXPECT_TRUE(update(tiles, other, b));
    expect_current(tiles, other, b, "no damage rectangles");
}

// A pointer drawn over a published buffer is painted out when the buffer comes back, even where
// nothing changed on the screen.
TEST(PublishedTiles, PointerDrawnOverABufferIsGoneWhenItComesBack) {
    Screen screen(4);
    PublishedTiles tiles(W, H);
    Buffer a, b;
    update(tiles, screen, a);
    const Rect pointer{100, 30, 16, 16};
    for (std::uint32_t y = pointer.y; y < pointer.y + pointer.h; ++y)
        std::fill_n(a.pixels.begin() + (y * W + pointer.x) * 4, pointer.w * 4, 0);
    a.holds.pointer = pointer;
    const auto digests = redigest_area(tiles.digests(), a.pixels.data(), W, H, pointer);
    EXPECT_EQ(digests, codec::tile_digests(a.pixels, W, H));

    tiles.damage(std::vector<Rect>{screen.paint({0, 100, 5, 5}, 50)});
    update(tiles, screen, b);
    EXPECT_FALSE(update(tiles, screen, a));
    expect_current(tiles, screen, a, "pointer painted out");
}

}  // namespace
}  // namespace zanur::capture
