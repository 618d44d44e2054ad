#include "codec/frame_codec.hpp"

#include <gtest/gtest.h>

#include "codec/codec_support.hpp"
#include "codec/scale.hpp"
#include "vexo/messages/binary_messages.hpp"

namespace zanur::codec {
namespace {

using namespace testing;

FrameRequest request(const Rgba& img, std::uint32_t frame_id, std::uint8_t display = 0) {
    FrameRequest r;
    r.pixels = img.pixels;
    r.width = img.width;
    r.height = img.height;
    r.frame_id = frame_id;
    r.display = display;
    r.zlib_level = 6;
    return r;
}

TileOptions tile_options(std::int64_t now, std::uint8_t quality = 80, std::uint8_t allow16 = 0,
                         std::int64_t budget = 0) {
    TileOptions o;
    o.now = now;
    o.refine_delay = 400'000;
    o.refine_budget = budget;
    o.jpeg_quality = quality;
    o.allow_16bit = allow16;
    return o;
}

// A frame whose left half is a grainy gradient (atlas tiles at a non-zero quality) and whose
// right half is flat text-like content (palette tiles).
Rgba mixed_frame(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Rgba img = text_like(w, h, seed);
    const Rgba grain = noise(w, h, seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w / 2; ++x) {
            std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 4];
            const std::uint8_t* g = &grain.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = std::uint8_t(x / 2 + (g[0] & 7));
            p[1] = std::uint8_t(y + (g[1] & 7));
            p[2] = std::uint8_t(96 + (g[2] & 7));
            p[3] = 255;
        }
    return img;
}

void expect_header(const EncodedFrame& f, const Decoded& d, std::uint32_t id, std::uint8_t display) {
    EXPECT_EQ(d.info.at("frame_id").as_int64(), id);
    EXPECT_EQ(d.info.at("width").as_int64(), f.width);
    EXPECT_EQ(d.info.at("height").as_int64(), f.height);
    EXPECT_EQ(d.info.at("display").as_int64(), display);
    EXPECT_EQ(d.info.at("kind").as_int64(), f.kind);
}

TEST(FrameCodec, RequestChecksOnBothPaths) {
    const Rgba img = gradient(64, 32);
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, 32, 0, "dimensions d'image invalides"},
        {8193, 1, 8193 * 4, "dimensions d'image invalides"},
        {64, 32, 64 * 32 * 4 - 1, "pixels incohérents"},
    };
    const Bytes big(8193 * 4, 0);
    for (const auto& c : cases) {
        FrameRequest r = request(img, 1);
        r.width = c.w;
        r.height = c.h;
        r.pixels = std::span(c.bytes <= img.pixels.size() ? img.pixels : big).first(c.bytes);
        FrameCodecState st;
        auto scaled = encode_scaled(st, r, 0);
        ASSERT_FALSE(scaled.ok());
        EXPECT_EQ(scaled.error(), vexo::VexoError::protocol(c.text));
        auto tiles = frame_encode(st, r, tile_options(0), 0);
        ASSERT_FALSE(tiles.ok());
        EXPECT_EQ(tiles.error(), vexo::VexoError::protocol(c.text));
    }
}

TEST(FrameCodec, ScaledSizes) {
    const Rgba img = gradient(1920, 1080);
    struct Case {
        std::uint32_t target, w, h;
    };
    for (const Case c : {Case{960, 960, 540}, Case{1920, 1920, 1080}, Case{0, 1920, 1080}, Case{4000, 1920, 1080},
                         Case{1, 1, 1}}) {
        FrameCodecState st;
        FrameRequest r = request(img, 7);
        r.target_width = c.target;
        auto f = encode_scaled(st, r, 0);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(f->width, c.w);
        EXPECT_EQ(f->height, c.h);
        EXPECT_EQ(st.previous.at(0).view().size(), std::size_t{c.w} * c.h * 4);
        auto t = frame_encode(st, r, tile_options(0), 0);
        ASSERT_TRUE(t.ok());
        EXPECT_EQ(t->width, c.w);
        EXPECT_EQ(t->height, c.h);
    }
}

// Raw, deflated and delta frames rebuild every frame exactly; a raw frame leaves the reference
// of the next delta where it was, and a reset drops it.
TEST(FrameCodec, ScaledPathRoundTrip) {
    std::vector<Rgba> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(crop(corpus_image("scroll/f0" + std::to_string(i) + ".png"), 0, 0, 800, 600));
    }
    FrameCodecState st;
    struct Step {
        int frame;
        std::uint8_t compress, reset;
        std::uint8_t kind;
        int reference;  // frame the decoder starts from, -1 for none
    };
    const Step steps[] = {
        {0, 1, 0, 1, -1},  // first frame: deflated pixels
        {1, 1, 0, 2, 0},   // delta against frame 0
        {2, 0, 0, 0, -1},  // raw
        {3, 1, 0, 2, 1},   // delta against frame 1: the raw frame did not replace the reference
        {3, 1, 1, 1, -1},  // reset: deflated again
    };
    std::uint32_t id = 100;
    for (const auto& s : steps) {
        FrameRequest r = request(frames[s.frame], ++id, 2);
        r.compress = s.compress;
        auto f = encode_scaled(st, r, s.reset);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(f->kind, s.kind) << "frame " << s.frame;
        EXPECT_EQ(f->lossy_count, 0u);
        const Decoded d = decode_frame_message(whole_message(*f), s.reference < 0 ? nullptr : &frames[s.reference]);
        ASSERT_TRUE(d.ok) << d.error;
        expect_header(*f, d, id, 2);
        EXPECT_TRUE(d.canvas.pixels == frames[s.frame].pixels) << "frame " << s.frame;
        // The reference of the next delta: this frame, or for a raw one the frame before.
        if (s.compress) {
            const auto kept = st.previous.at(2).view();
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), frames[s.frame].pixels.begin(), frames[s.frame].pixels.end()));
        }
    }
    // A size change makes the next compressed frame a whole one again.
    FrameRequest r = request(frames[0], ++id, 2);
    r.target_width = 400;
    auto f = encode_scaled(st, r, 0);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->kind, 1);
    // A failing request drops the display's reference.
    FrameRequest bad = request(frames[1], ++id, 2);
    bad.height = 5;
    EXPECT_FALSE(encode_scaled(st, bad, 0).ok());
    EXPECT_FALSE(st.previous.contains(2));
}

TEST(FrameCodec, TilePathKeyThenEmptyDelta) {
    const Rgba img = mixed_frame(320, 192, 3);
    FrameCodecState st;
    auto key = frame_encode(st, request(img, 1), tile_options(1'000'000), 0);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->kind, 4);
    EXPECT_GT(key->lossy_count, 0u);
    const Decoded dk = decode_frame_message(whole_message(*key), nullptr);
    ASSERT_TRUE(dk.ok) << dk.error;
    expect_header(*key, dk, 1, 0);
    EXPECT_EQ(decoded_modes(dk).size(), 15u);

    // Same frame 0.1 s later: nothing changed, nothing due for refinement.
    auto same = frame_encode(st, request(img, 2), tile_options(1'100'000, 80, 0, 1'000'000), 0);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->kind, 5);
    const Decoded ds = decode_frame_message(whole_message(*same), &dk.canvas);
    ASSERT_TRUE(ds.ok) << ds.error;
    EXPECT_TRUE(decoded_modes(ds).empty());
    EXPECT_TRUE(ds.canvas.pixels == dk.canvas.pixels);
    EXPECT_EQ(same->lossy_count, key->lossy_count);

    // A size change is a key frame with a fresh lossy state.
    const Rgba small = text_like(128, 64, 1);
    auto resized = frame_encode(st, request(small, 3), tile_options(1'200'000), 0);
    ASSERT_TRUE(resized.ok());
    EXPECT_EQ(resized->kind, 4);
    EXPECT_EQ(resized->lossy_count, 0u);
    EXPECT_EQ(st.lossy.at(0).lossy.size(), 2u);
}

// The reference the next delta is taken against is the last frame as encoded, whether the
// frame was kept whole (key frame), brought up to date tile by tile (deltas) or, when the caller
// lends its frame, kept as that frame itself; a scaled frame is always a copy.
TEST(FrameCodec, TilePathKeepsTheEncodedFrameAsReference) {
    std::vector<Rgba> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(mixed_frame(640, 384, std::uint32_t(i)));
    frames.push_back(frames[0]);  // back to the first picture: every changed tile again
    struct Case {
        std::uint32_t target;
        bool lend;
    };
    for (const Case c : {Case{0, false}, Case{400, false}, Case{0, true}, Case{400, true}}) {
        FrameCodecState st;
        std::uint32_t id = 0;
        for (const Rgba& frame : frames) {
            const auto lent = std::make_shared<const Bytes>(frame.pixels);
            FrameRequest r = request(frame, ++id, 3);
            r.target_width = c.target;
            if (c.lend) {
                r.owner = lent;
                r.pixels = *lent;
            }
            ASSERT_TRUE(frame_encode(st, r, tile_options(id * 50'000), 0).ok());
            const PreviousFrame& kept = st.previous.at(3);
            const auto view = kept.view();
            if (c.target == 0) {
                EXPECT_EQ(kept.lent, c.lend ? lent : nullptr) << "frame " << id;
                EXPECT_TRUE(std::equal(view.begin(), view.end(), frame.pixels.begin(), frame.pixels.end())) << "frame " << id;
                continue;
            }
            auto expected = downscale_rgba_area(frame.pixels, frame.width, frame.height, c.target);
            ASSERT_TRUE(expected.ok());
            EXPECT_EQ(kept.width, c.target);
            EXPECT_EQ(kept.lent, nullptr);
            EXPECT_TRUE(std::equal(view.begin(), view.end(), expected->pixels.begin(), expected->pixels.end()))
                << "scaled frame " << id;
        }
    }
}

// Frames of a scrolling screen through the tile path and then refinement: the decoder's picture
// follows every frame (exact where the flags say so) and ends identical to the last frame once
// every lossy tile has been refined.
TEST(FrameCodec, TilePathFollowsFramesAndRefinementMakesThemExact) {
    std::vector<Rgba> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(crop(corpus_image("scroll/f0" + std::to_string(i) + ".png"), 0, 0, 960, 540));
    }
    // Lent: the codec holds the only reference to each frame it sent, and lets it go for the next.
    for (const bool lend : {false, true}) {
        SCOPED_TRACE(lend ? "lent frames" : "copied frames");
        FrameCodecState st;
        Rgba canvas;
        std::int64_t now = 0;
        std::uint32_t id = 0;
        for (const auto& frame : frames) {
            now += 50'000;
            FrameRequest r = request(frame, ++id, 1);
            if (lend) {
                r.owner = std::make_shared<const Bytes>(frame.pixels);
                r.pixels = *r.owner;
            }
            auto f = frame_encode(st, r, tile_options(now, 60, 1, 0), 0);
            ASSERT_TRUE(f.ok());
            const Decoded d = decode_frame_message(whole_message(*f), canvas.pixels.empty() ? nullptr : &canvas);
            ASSERT_TRUE(d.ok) << d.error;
            canvas = d.canvas;
            const TileGrid g = TileGrid::of(frame.width, frame.height);
            const auto& flags = st.lossy.at(1).lossy;
            for (std::uint64_t i = 0; i < g.count(); ++i) {
                if (flags[i]) continue;
                const std::size_t x0 = g.column_of(i) * 64, y0 = g.row_of(i) * 64;
                for (std::size_t y = y0; y < y0 + g.tile_height(i); ++y)
                    ASSERT_TRUE(std::equal(&canvas.pixels[(y * frame.width + x0) * 4],
                                           &canvas.pixels[(y * frame.width + x0 + g.tile_width(i)) * 4],
                                           &frame.pixels[(y * frame.width + x0) * 4]))
                        << "exact tile " << i << " of frame " << id;
            }
        }
        ASSERT_GT(std::count(st.lossy.at(1).lossy.begin(), st.lossy.at(1).lossy.end(), 1), 0);
        // Refine until nothing is left; each pass sends at least one tile.
        now += 400'000;
        int passes = 0;
        while (true) {
            auto r = refine_tiles(st, 1, ++id, tile_options(now, 60, 1, 200'000), 6);
            ASSERT_TRUE(r.ok());
            if (r->empty()) break;
            ASSERT_LT(++passes, 100);
            ASSERT_EQ(r->size(), 1u);
            EXPECT_EQ(r->front().kind, 5);
            const Decoded d = decode_frame_message(whole_message(r->front()), &canvas);
            ASSERT_TRUE(d.ok) << d.error;
            canvas = d.canvas;
        }
        EXPECT_GT(passes, 0);
        EXPECT_EQ(std::count(st.lossy.at(1).lossy.begin(), st.lossy.at(1).lossy.end(), 1), 0);
        EXPECT_TRUE(canvas.pixels == frames.back().pixels);
    }
}

// Sessions that share their tile messages send, frame for frame, the bytes a session of its own
// sends, under their own frame ids; each message is written once for all of them, and a session
// with another quality writes its own.
TEST(FrameCodec, SessionsWithTheSameSettingsShareEachMessage) {
    std::vector<std::shared_ptr<const Bytes>> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(std::make_shared<const Bytes>(mixed_frame(640, 384, std::uint32_t(i)).pixels));
    const auto shared = std::make_shared<SharedTileMessages>();
    FrameCodecState alone, first, second, other;
    first.shared = second.shared = other.shared = shared;
    auto body = [](const EncodedFrame& f) {
        const Bytes m = whole_message(f);
        return Bytes(m.begin() + vexo::messages::frame_header_size, m.end());
    };
    std::int64_t now = 0;
    std::uint32_t id = 0;
    std::uint64_t messages = 0;
    auto expect_same = [&](const EncodedFrame& a, const EncodedFrame& b, const EncodedFrame& c, std::uint32_t first_id) {
        EXPECT_EQ(body(b), body(a)) << "message " << messages;
        EXPECT_EQ(body(c), body(a)) << "message " << messages;
        // The sharing sessions hold the one message, not copies of it.
        EXPECT_EQ(b.shared_payload.get(), c.shared_payload.get()) << "message " << messages;
        EXPECT_EQ(b.lossy_count, a.lossy_count);
        const auto id_of = [](const Bytes& m) { return std::uint32_t(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3]; };
        EXPECT_EQ(id_of(b.message), first_id + 1);
        EXPECT_EQ(id_of(c.message), first_id + 2);
        ++messages;
    };
    for (const auto& pixels : frames) {
        now += 50'000;
        auto r = [&](std::uint32_t frame_id) {
            FrameRequest q;
            q.pixels = *pixels;
            q.owner = pixels;
            q.width = 640;
            q.height = 384;
            q.frame_id = frame_id;
            return q;
        };
        const std::uint32_t base = id;
        auto a = frame_encode(alone, r(++id), tile_options(now), 0);
        auto b = frame_encode(first, r(++id), tile_options(now), 0);
        auto c = frame_encode(second, r(++id), tile_options(now), 0);
        auto o = frame_encode(other, r(++id), tile_options(now, 40), 0);
        ASSERT_TRUE(a.ok() && b.ok() && c.ok() && o.ok());
        expect_same(*a, *b, *c, base + 1);
        EXPECT_NE(body(*o), body(*a));
    }
    now += 400'000;
    auto a = refine_tiles(alone, 0, ++id, tile_options(now, 80, 0, 1 << 30), 6);
    auto b = refine_tiles(first, 0, ++id, tile_options(now, 80, 0, 1 << 30), 6);
    auto c = refine_tiles(second, 0, ++id, tile_options(now, 80, 0, 1 << 30), 6);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok() && a->size() == 1 && b->size() == 1 && c->size() == 1);
    expect_same(a->front(), b->front(), c->front(), id - 2);
    EXPECT_EQ(first.lossy.at(0).lossy, alone.lossy.at(0).lossy);
    // One write per message for the two sharing sessions, one per frame for the other quality.
    EXPECT_EQ(shared->written(), messages + frames.size());
    EXPECT_EQ(shared->shared(), messages);
}

// Two sessions refine one frame with budgets for 3 and 7 tiles, then with budgets for all. Each
// pass refines exactly the tiles its budget allows, but the parts both passes hold are written
// once: the larger first pass takes the smaller one's message and writes only its 4 other tiles;
// the smaller session's second pass is cut where the larger session's first pass ended, so both
// of its parts are taken. Both pictures end exact.
TEST(FrameCodec, RefinementPassesAreCutWhereOtherSessionsPassesEnded) {
    const Rgba img = mixed_frame(640, 384, 5);
    const auto pixels = std::make_shared<const Bytes>(img.pixels);
    const auto shared = std::make_shared<SharedTileMessages>();
    FrameCodecState small, large;
    small.shared = large.shared = shared;
    FrameRequest q = request(img, 1);
    q.owner = pixels;
    q.pixels = *pixels;
    Rgba small_canvas, large_canvas;
    for (auto* s : {&small, &large}) {
        auto key = frame_encode(*s, q, tile_options(0), 0);
        ASSERT_TRUE(key.ok());
        const Decoded d = decode_frame_message(whole_message(*key), nullptr);
        ASSERT_TRUE(d.ok) << d.error;
        (s == &small ? small_canvas : large_canvas) = d.canvas;
    }
    std::vector<std::uint64_t> lossy;
    for (std::uint64_t i = 0; i < small.lossy.at(0).lossy.size(); ++i)
        if (small.lossy.at(0).lossy[i]) lossy.push_back(i);
    ASSERT_GT(lossy.size(), 8u);
    const std::int64_t tile_cost = 2 * 64 * 64;

    std::vector<EncodedFrame> held;  // the messages in flight, which the other session may take
    auto pass = [&](FrameCodecState& s, Rgba& canvas, std::int64_t budget) {
        auto r = refine_tiles(s, 0, 10, tile_options(400'000, 80, 0, budget), 6);
        EXPECT_TRUE(r.ok());
        std::vector<std::vector<std::uint64_t>> parts;
        std::uint32_t id = 10;
        for (const EncodedFrame& f : r.ok() ? *r : std::vector<EncodedFrame>{}) {
            const Decoded d = decode_frame_message(whole_message(f), &canvas);
            EXPECT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.info.at("frame_id").as_int64(), id++);
            canvas = d.canvas;
            std::vector<std::uint64_t> tiles;
            for (auto [i, mode] : decoded_modes(d)) tiles.push_back(i);
            parts.push_back(tiles);
            held.push_back(f);
        }
        return parts;
    };
    using Parts = std::vector<std::vector<std::uint64_t>>;
    auto run = [&](std::size_t from, std::size_t to) {
        return std::vector<std::uint64_t>(lossy.begin() + std::ptrdiff_t(from), lossy.begin() + std::ptrdiff_t(to));
    };
    EXPECT_EQ(pass(small, small_canvas, 3 * tile_cost), (Parts{run(0, 3)}));
    EXPECT_EQ(pass(large, large_canvas, 7 * tile_cost), (Parts{run(0, 3), run(3, 7)}));
    EXPECT_EQ(shared->written(), 3u);  // the key frame, the first 3 tiles, the next 4
    EXPECT_EQ(pass(large, large_canvas, 1 << 30), (Parts{run(7, lossy.size())}));
    EXPECT_EQ(pass(small, small_canvas, 1 << 30), (Parts{run(3, 7), run(7, lossy.size())}));
    EXPECT_EQ(shared->written(), 4u);
    EXPECT_EQ(shared->shared(), 4u);  // the second key frame, then three refinements
    EXPECT_TRUE(small_canvas.pixels == img.pixels);
    EXPECT_TRUE(large_canvas.pixels == img.pixels);
    EXPECT_EQ(std::count(small.lossy.at(0).lossy.begin(), small.lossy.at(0).lossy.end(), 1), 0);
    EXPECT_EQ(std::count(large.lossy.at(0).lossy.begin(), large.lossy.at(0).lossy.end(), 1), 0);
}

// Refinement timing and budget on two atlas tiles of a 128×64 frame.
TEST(FrameCodec, RefinementIsDueAfterTheDelayAndWithinBudget) {
    Rgba img = solid(192, 64, 0xFF000000);
    const Rgba photo = noise(128, 64, 4);
    for (std::uint32_t y = 0; y < 64; ++y)  // tiles 0 and 1 busy, tile 2 flat
        std::copy_n(&photo.pixels[y * 128 * 4], 128 * 4, &img.pixels[y * 192 * 4]);
    FrameCodecState st;
    const std::int64_t t = 5'000'000;
    auto key = frame_encode(st, request(img, 1), tile_options(t), 0);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key->lossy_count, 2u);
    auto refined = [&](std::int64_t now, std::int64_t budget) {
        FrameCodecState copy = st;
        auto r = refine_tiles(copy, 0, 9, tile_options(now, 80, 0, budget), 6);
        EXPECT_TRUE(r.ok());
        std::vector<std::uint64_t> out;
        if (r.ok() && !r->empty()) {
            EXPECT_EQ(r->size(), 1u);
            const Decoded d = decode_frame_message(whole_message(r->front()), nullptr);
            for (auto [i, mode] : decoded_modes(d)) {
                EXPECT_EQ(mode, 2) << "refined tiles are coded exactly";
                out.push_back(i);
            }
        }
        return out;
    };
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(refined(t + 399'999, 1'000'000), V{});
    EXPECT_EQ(refined(t + 400'000, 1), V{0});              // the first candidate always goes
    EXPECT_EQ(refined(t + 400'000, 2 * 4096 * 2 - 1), V{0});  // the second needs its own cost
    EXPECT_EQ(refined(t + 400'000, 2 * 4096 * 2), (V{0, 1}));

    // A tile that changed in the same request is not refined; the other one is.
    Rgba changed = img;
    changed.pixels[0] ^= 1;
    FrameCodecState copy = st;
    auto f = frame_encode(copy, request(changed, 2), tile_options(t + 500'000, 80, 0, 1), 0);
    ASSERT_TRUE(f.ok());
    const Decoded d = decode_frame_message(whole_message(*f), nullptr);
    EXPECT_EQ(decoded_modes(d), (std::vector<std::pair<std::uint64_t, int>>{{0, 3}, {1, 2}}));
    EXPECT_EQ(f->lossy_count, 1u);
    // Budget 0 in a normal request refines nothing.
    copy = st;
    auto none = frame_encode(copy, request(img, 3), tile_options(t + 500'000, 80, 0, 0), 0);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->lossy_count, 2u);
}

TEST(FrameCodec, RefineWithoutLossyTilesOrFrameGivesNothing) {
    FrameCodecState st;
    auto r = refine_tiles(st, 0, 1, tile_options(10'000'000), 6);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
    ASSERT_TRUE(frame_encode(st, request(text_like(256, 128, 2), 1), tile_options(0), 0).ok());
    r = refine_tiles(st, 0, 2, tile_options(10'000'000, 80, 0, 1'000'000), 6);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
}

TEST(FrameCodec, FailureAndForgetMakeTheNextTileFrameAKeyFrame) {
    const Rgba img = text_like(256, 128, 2);
    FrameCodecState st;
    ASSERT_TRUE(frame_encode(st, request(img, 1, 3), tile_options(0), 0).ok());
    FrameRequest bad = request(img, 2, 3);
    bad.pixels = bad.pixels.first(10);
    EXPECT_FALSE(frame_encode(st, bad, tile_options(0), 0).ok());
    EXPECT_FALSE(st.previous.contains(3));
    auto again = frame_encode(st, request(img, 3, 3), tile_options(0), 0);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->kind, 4);
    forget_frame(st, 3);
    auto after_forget = frame_encode(st, request(img, 4, 3), tile_options(0), 0);
    ASSERT_TRUE(after_forget.ok());
    EXPECT_EQ(after_forget->kind, 4);
    // Displays are independent.
    auto other = frame_encode(st, request(img, 5, 4), tile_options(0), 0);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->kind, 4);
    auto delta = frame_encode(st, request(img, 6, 3), tile_options(0), 0);
    ASSERT_TRUE(delta.ok());
    EXPECT_EQ(delta->kind, 5);
}

}  // namespace
}  // namespace zanur::codec
