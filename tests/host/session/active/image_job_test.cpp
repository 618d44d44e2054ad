// Image jobs decoded by the independent Python decoder: a tile frame with lossy (JPEG) tiles,
// then refinement passes, rebuild the captured picture exactly; a scaled frame follows the
// requested width; a frame without pixels fails without throwing; a refinement pass waits for
// the sessions' refinement turn, a frame does not; a pass may give a display several frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "host/session/active/image_job.hpp"

namespace zanur {
namespace {

namespace fs = std::filesystem;
using host::session::active::ImageMode;

struct Scratch {
    test::TempDir dir{"zanur-image-job"};
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        return dir.write(name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    std::vector<std::uint8_t> read(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Runs the decoder on one frame message; the decoded canvas, or empty on a decoder error.
std::vector<std::uint8_t> decode(const Scratch& s, const std::string& canvas_in,
                                 const host::session::active::FrameBytes& frame, const std::string& canvas_out) {
    std::vector<std::uint8_t> msg = frame.head;
    if (frame.tail) msg.insert(msg.end(), frame.tail->begin(), frame.tail->end());
    const auto m = s.write("msg.bin", msg);
    const std::string cmd = std::string("/usr/bin/python3 ") + ZANUR_SOURCE_DIR + "/tests/codec/vexo_decode.py frame " +
                            (canvas_in == "-" ? "-" : (s.dir / canvas_in).string()) + " " + m.string() + " " +
                            (s.dir / canvas_out).string() + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return s.read(canvas_out);
}

// A screen-like picture: flat areas and text-like strokes, plus a photographic band that the
// tile codec sends through the JPEG atlas.
host::capture::FramePtr picture(std::uint32_t w, std::uint32_t h, std::uint8_t display) {
    capture::CapturedFrame f;
    f.width = w;
    f.height = h;
    f.pixels.resize(std::size_t(w) * h * 4);
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f.pixels[(std::size_t(y) * w + x) * 4];
            if (y < h / 2) {
                const bool ink = (x / 3 + y / 5) % 7 == 0;
                p[0] = ink ? 20 : 240;
                p[1] = ink ? 20 : 240;
                p[2] = ink ? 30 : 245;
            } else {
                p[0] = std::uint8_t((x * 255 / w + rng() % 9));
                p[1] = std::uint8_t((y * 255 / h + rng() % 9));
                p[2] = std::uint8_t(((x + y) & 0xFF));
            }
            p[3] = 255;
        }
    return std::make_shared<host::capture::ScreenFrame>(std::move(f), display, std::nullopt);
}

TEST(ImageJob, TileFrameAndRefinementRebuildThePictureExactly) {
    Scratch s;
    const auto frame = picture(200, 130, 1);
    host::session::active::ImageJob job;
    job.meta.mode = ImageMode::Tile;
    job.meta.frame_id = 5;
    job.meta.display = 1;
    job.work = host::session::active::FrameJob{frame, 0, codec::TileOptions{0, 400'000, 0, 50, 0}, false};
    auto first = host::session::active::run_image_job(std::move(job));
    auto* out = std::get_if<host::session::active::FrameOut>(&first.out);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->lossy_left) << "the photographic band should go through the atlas";
    auto canvas = decode(s, "-", out->payload, "c0.rgba");
    ASSERT_FALSE(canvas.empty());
    ASSERT_EQ(canvas.size(), frame->pixels()->size());
    EXPECT_NE(canvas, *frame->pixels());  // lossy for now

    // Refinement passes after the refine delay, with the cache handed back, until nothing is left.
    auto cache = first.cache;
    std::string in = "c0.rgba";
    std::int64_t now = 500'000;
    for (int pass = 0; pass < 20; ++pass, now += 500'000) {
        host::session::active::ImageJob r;
        r.cache = cache;
        r.meta.frame_id = 6 + pass;
        r.work = host::session::active::RefreshJob{{1}, codec::TileOptions{now, 400'000, 16'384, 50, 0}};
        auto res = host::session::active::run_image_job(std::move(r));
        cache = res.cache;
        auto* pieces = std::get_if<host::session::active::RefreshOut>(&res.out);
        ASSERT_TRUE(pieces);
        ASSERT_EQ(pieces->size(), 1u);
        const auto& piece = (*pieces)[0];
        EXPECT_EQ(piece.display, 1);
        if (!piece.payload) {
            EXPECT_FALSE(piece.lossy_left);
            break;
        }
        const std::string outname = "c" + std::to_string(pass + 1) + ".rgba";
        canvas = decode(s, in, *piece.payload, outname);
        ASSERT_FALSE(canvas.empty());
        in = outname;
        if (!piece.lossy_left) break;
    }
    EXPECT_FALSE(host::session::active::has_lossy_tiles(*cache, 1));
    EXPECT_EQ(canvas, *frame->pixels());
}

TEST(ImageJob, ARefinementPassWaitsForTheSessionsTurnAndAFrameDoesNot) {
    namespace active = host::session::active;
    auto turn = std::make_shared<std::mutex>();
    std::unique_lock other_session(*turn);  // another session's pass is running

    active::ImageJob job;
    job.cache = active::new_conversion_cache(nullptr, turn);
    job.meta.mode = ImageMode::Tile;
    job.meta.display = 1;
    job.work = active::FrameJob{picture(200, 130, 1), 0, codec::TileOptions{0, 400'000, 0, 50, 0}, false};
    auto first = std::async(std::launch::async, active::run_image_job, std::move(job));
    // A frame never waits for the turn (a generous bound: only a frame job that waits misses it).
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto framed = first.get();
    ASSERT_TRUE(std::holds_alternative<active::FrameOut>(framed.out));

    active::ImageJob refine;
    refine.cache = framed.cache;
    refine.meta.frame_id = 2;
    refine.work = active::RefreshJob{{1}, codec::TileOptions{500'000, 400'000, 16'384, 50, 0}};
    auto pass = std::async(std::launch::async, active::run_image_job, std::move(refine));
    EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the pass ran during another session's";
    other_session.unlock();
    auto refined = pass.get();
    auto* pieces = std::get_if<active::RefreshOut>(&refined.out);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 1u);
    EXPECT_TRUE((*pieces)[0].payload) << "the pass refines once its turn comes";
    EXPECT_TRUE(turn->try_lock()) << "the pass gives the turn back";
    turn->unlock();
}

// Two sessions share their messages; the second's pass may refine more tiles than the first's:
// it takes the first's message and sends its other tiles in a frame of their own, under the next
// frame id, and both frames decode.
TEST(ImageJob, ALargerPassTakesTheSmallerOnesMessageAndSendsTheRestInAnotherFrame) {
    namespace active = host::session::active;
    Scratch s;
    const auto frame = picture(200, 130, 1);
    const auto shared = std::make_shared<codec::SharedTileMessages>();
    std::vector<active::JobResult> framed;
    for (int k = 0; k < 2; ++k) {
        active::ImageJob job;
        job.cache = active::new_conversion_cache(shared);
        job.meta.mode = ImageMode::Tile;
        job.meta.display = 1;
        job.work = active::FrameJob{frame, 0, codec::TileOptions{0, 400'000, 0, 50, 0}, false};
        framed.push_back(active::run_image_job(std::move(job)));
        ASSERT_TRUE(std::holds_alternative<active::FrameOut>(framed.back().out));
    }
    auto refine = [&](active::JobResult& from, std::uint32_t frame_id, std::int64_t budget) {
        active::ImageJob r;
        r.cache = from.cache;
        r.meta.frame_id = frame_id;
        r.work = active::RefreshJob{{1}, codec::TileOptions{500'000, 400'000, budget, 50, 0}};
        return active::run_image_job(std::move(r));
    };
    const auto small = refine(framed[0], 10, 1);  // one tile
    const auto large = refine(framed[1], 20, 1 << 30);
    const auto* one = std::get_if<active::RefreshOut>(&small.out);
    const auto* two = std::get_if<active::RefreshOut>(&large.out);
    ASSERT_TRUE(one && two);
    ASSERT_EQ(one->size(), 1u);
    ASSERT_EQ(two->size(), 2u);
    ASSERT_TRUE((*one)[0].payload && (*two)[0].payload && (*two)[1].payload);
    EXPECT_EQ((*two)[0].payload->tail, (*one)[0].payload->tail) << "the same message, not a copy";
    EXPECT_EQ((*two)[0].frame_id, 20u);
    EXPECT_EQ((*two)[1].frame_id, 21u);
    EXPECT_FALSE((*two)[1].lossy_left);
    auto canvas = decode(s, "-", std::get<active::FrameOut>(framed[1].out).payload, "k.rgba");
    ASSERT_FALSE(canvas.empty());
    ASSERT_FALSE(decode(s, "k.rgba", *(*two)[0].payload, "r0.rgba").empty());
    canvas = decode(s, "r0.rgba", *(*two)[1].payload, "r1.rgba");
    EXPECT_EQ(canvas, *frame->pixels());
}

TEST(ImageJob, ScaledFrameFollowsTheTargetWidth) {
    Scratch s;
    const auto frame = picture(256, 128, 0);
    host::session::active::ImageJob job;
    job.meta.mode = ImageMode::Scaled;
    job.work = host::session::active::FrameJob{frame, 128, std::nullopt, true};
    auto r = host::session::active::run_image_job(std::move(job));
    auto* out = std::get_if<host::session::active::FrameOut>(&r.out);
    ASSERT_TRUE(out);
    const auto canvas = decode(s, "-", out->payload, "c.rgba");
    EXPECT_EQ(canvas.size(), std::size_t(128) * 64 * 4);
}

TEST(ImageJob, RefusedFrameResetsAndMissingFrameFails) {
    // Pixels that do not match the size: the codec refuses, the display starts over.
    capture::CapturedFrame bad;
    bad.width = 64;
    bad.height = 64;
    bad.pixels.resize(10);
    host::session::active::ImageJob job;
    job.meta.mode = ImageMode::Tile;
    job.work = host::session::active::FrameJob{std::make_shared<host::capture::ScreenFrame>(std::move(bad), 0, std::nullopt), 0,
                                codec::TileOptions{}, false};
    auto r = host::session::active::run_image_job(std::move(job));
    EXPECT_TRUE(std::holds_alternative<host::session::active::ResetOut>(r.out));

    host::session::active::ImageJob none;
    none.work = host::session::active::FrameJob{};
    auto f = host::session::active::run_image_job(std::move(none));
    EXPECT_TRUE(std::holds_alternative<host::session::active::Failed>(f.out));
    EXPECT_TRUE(f.cache) << "a cache comes back even from a failed job";
}

}  // namespace
}  // namespace zanur
