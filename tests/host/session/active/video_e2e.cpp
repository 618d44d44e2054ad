// Video end to end on a private Xvfb with the X11 capturer: the independent Python controller
// asks for "frames": "video", receives H.264 access units, acknowledges each one and writes them
// out; ffmpeg decodes them. The last decoded picture is close to an ImageMagick screenshot, a
// moved window shows up in later pictures, a key-frame request gives one key frame, and two
// controllers at once get a stream with a droppable upper temporal layer. The scroll figures of
// video against tiles are a benchmark: bench/scroll_figures_bench.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "fixtures/child_process.hpp"
#include "fixtures/temp_dir.hpp"
#include "host/controller_report.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "host/session/active/quic_shim.hpp"
#include "host/video/system_encoders.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr int W = 1280, H = 720;
// Full HD, the size of the shared corpus's screens.
constexpr int FW = 1920, FH = 1080;

// B, G, R, X with strong edges: a window the eye (and PSNR) cannot mistake.
std::vector<std::uint8_t> checkers(int w, int h, int shift = 0) {
    std::vector<std::uint8_t> p(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(std::size_t(y) * w + x) * 4];
            const bool on = (((x + shift) / 16) + (y / 16)) % 2 == 0;
            px[0] = on ? 220 : 30;
            px[1] = on ? 60 : 200;
            px[2] = std::uint8_t(on ? 40 : (x * 255 / w));
            px[3] = 0;
        }
    return p;
}

// A host that offers video: the system's encoders are probed at start.
struct VideoHost : test::AcceptingX11Host {
    explicit VideoHost(const std::string& display) : test::AcceptingX11Host(display, host::video::system_encoders()) {}
};

json::object watch_video(std::uint16_t port, const std::string& password, const fs::path& out,
                         std::vector<std::string> extra) {
    auto args = test::controller_command(port, password,
                                         {"--name", "Tech", "--timeout", "20", "--frames", "video", "--codecs",
                                          "vp9-444,h264-420", "--video-out", out.string()});
    args.insert(args.end(), extra.begin(), extra.end());
    return test::controller_report(std::move(args));
}

json::object watch_video(const VideoHost& host, const fs::path& out, std::vector<std::string> extra) {
    return watch_video(host.port(), host.password, out, std::move(extra));
}

struct Scratch {
    ::zanur::test::TempDir folder{"zanur-video-e2e"};
    fs::path dir = folder.path();
};

// Every picture of an H.264 stream as packed RGB.
std::vector<std::string> decode_all(const fs::path& stream, const fs::path& scratch, int width = W, int height = H) {
    return test::decode_h264(stream, scratch, width, height);
}

// PSNR of a region of a decoded picture against the same region of `reference` (packed RGB of
// the whole screen), or against `window` (B, G, R, X of the region) when given; pixels for which
// `skip` holds are left out.
template <class Skip>
double region_psnr(const std::string& picture, int x0, int y0, int w, int h, const std::string* reference,
                   const std::vector<std::uint8_t>* window, Skip skip) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            if (skip(x, y)) continue;
            const std::size_t at = (std::size_t(y) * W + x) * 3;
            for (int c = 0; c < 3; ++c) {
                const int want = reference ? std::uint8_t((*reference)[at + c])
                                           : (*window)[(std::size_t(y - y0) * w + (x - x0)) * 4 + (2 - c)];
                const double d = double(std::uint8_t(picture[at + c])) - want;
                sum += d * d;
                ++n;
            }
        }
    const double mse = n ? sum / double(n) : 0;
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Where the pointer is (far off the screen when xdotool cannot tell): captured pictures show
// it, screenshots do not.
std::pair<int, int> pointer_position(const std::string& display) {
    int status = 0;
    const std::string where = xtest::run_tool(display, {"xdotool", "getmouselocation", "--shell"}, &status);
    const auto field = [&](const std::string& key) {
        const auto at = where.find(key + "=");
        return at == std::string::npos ? -1000 : std::stoi(where.substr(at + key.size() + 1));
    };
    return {field("X"), field("Y")};
}

double now_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

TEST(VideoE2e, ControllerWatchesTheScreenAsH264) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(W, H);
    ASSERT_TRUE(server.ok());
    const auto picture = checkers(320, 200);
    xtest::TestWindow window(server.display(), 100, 80, 320, 200);
    window.paint(picture);
    VideoHost host(server.display());
    Scratch scratch;
    const fs::path stream = scratch.dir / "one.h264";

    const fs::path first_frame = scratch.dir / "first-frame";
    auto report = std::async(std::launch::async, [&] {
        return watch_video(host, stream,
                           {"--watch", "7", "--keyframe-after", "4.5", "--first-frame-file", first_frame.string()});
    });
    // The window moves once pictures flow, while the controller keeps watching.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(first_frame); }, 60s)) << "no picture came";
    window.move(700, 400);
    const double moved_at = now_seconds();
    const json::object r = report.get();
    ASSERT_EQ(r.if_contains("outcome") ? json::value_to<std::string>(r.at("outcome")) : "", "accepted") << json::serialize(r);
    ASSERT_FALSE(r.contains("error")) << json::serialize(r);

    const auto& frames = r.at("frames").as_array();
    ASSERT_GE(frames.size(), 3u) << json::serialize(r);
    for (const auto& f : frames) {
        EXPECT_EQ(f.at("kind").to_number<int>(), 3);
        EXPECT_EQ(json::value_to<std::string>(f.at("codec")), "h264-420");
        EXPECT_EQ(f.at("width").to_number<int>(), W);
        EXPECT_EQ(f.at("height").to_number<int>(), H);
        EXPECT_NE(f.at("ref_idc").to_number<int>(), 0) << "a single controller gets a single layer";
    }
    EXPECT_TRUE(frames[0].at("key").as_bool());
    // One key frame answers the request.
    const double asked = r.at("keyframe_sent").to_number<double>();
    int keys_after = 0;
    for (const auto& f : frames) keys_after += f.at("received").to_number<double>() > asked && f.at("key").as_bool();
    EXPECT_EQ(keys_after, 1) << json::serialize(r.at("frames"));

    const auto pictures = decode_all(stream, scratch.dir);
    ASSERT_EQ(pictures.size(), frames.size());
    const auto nowhere = [](int, int) { return false; };
    // The moved window shows in a later picture.
    std::optional<std::size_t> shown;
    for (std::size_t i = 0; i < pictures.size() && !shown; ++i)
        if (region_psnr(pictures[i], 700, 400, 320, 200, nullptr, &picture, nowhere) > 25.0) shown = i;
    ASSERT_TRUE(shown) << "the moved window never showed in the decoded pictures";
    const double shown_at = frames[*shown].at("received").to_number<double>();
    EXPECT_GT(shown_at, moved_at);
    std::cout << "[ figures  ] window move to the decoded picture that shows it: " << (shown_at - moved_at) * 1000.0
              << " ms\n";

    // The still screen at the end against ImageMagick's screenshot (the captured images show the
    // pointer, which the screenshot leaves out: its box is not compared).
    int status = 0;
    const std::string where = xtest::run_tool(server.display(), {"xdotool", "getmouselocation", "--shell"}, &status);
    ASSERT_EQ(status, 0);
    const auto field = [&](const std::string& key) {
        const auto at = where.find(key + "=");
        return at == std::string::npos ? -1000 : std::stoi(where.substr(at + key.size() + 1));
    };
    const int px = field("X"), py = field("Y");
    const auto under_pointer = [&](int x, int y) { return x >= px - 32 && x < px + 64 && y >= py - 32 && y < py + 64; };
    const std::string shot = xtest::run_tool(server.display(), {"import", "-window", "root", "-depth", "8", "rgb:-"}, &status);
    ASSERT_EQ(shot.size(), std::size_t(W) * H * 3);
    const double psnr = region_psnr(pictures.back(), 0, 0, W, H, &shot, nullptr, under_pointer);
    std::cout << "[ figures  ] last decoded picture against the screenshot: " << psnr << " dB\n";
    EXPECT_GT(psnr, 30.0);
}

TEST(VideoE2e, TwoControllersGetADroppableUpperLayer) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(W, H);
    ASSERT_TRUE(server.ok());
    xtest::TestWindow window(server.display(), 200, 150, 320, 200);
    window.paint(checkers(320, 200));
    VideoHost host(server.display());
    Scratch scratch;

    auto first = std::async(std::launch::async, [&] { return watch_video(host, scratch.dir / "a.h264", {"--watch", "7"}); });
    ASSERT_TRUE(test::eventually([&] { return *host.sessions >= 1; }, 30s));
    auto second = std::async(std::launch::async, [&] { return watch_video(host, scratch.dir / "b.h264", {"--watch", "5"}); });
    ASSERT_TRUE(test::eventually([&] { return *host.sessions >= 2; }, 30s));
    // The window's content moves while both watch.
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        for (int shift = 0; !stop && shift < 400; shift += 4) {
            window.paint(checkers(320, 200, shift));
            std::this_thread::sleep_for(60ms);
        }
    });
    const json::object a = first.get();
    const json::object b = second.get();
    stop = true;
    painter.join();
    ASSERT_FALSE(a.contains("error")) << json::serialize(a);
    ASSERT_FALSE(b.contains("error")) << json::serialize(b);
    for (const auto* r : {&a, &b}) {
        const auto& frames = r->at("frames").as_array();
        std::size_t upper = 0;
        for (const auto& f : frames) upper += f.at("ref_idc").to_number<int>() == 0;
        EXPECT_GT(upper, 0u) << "no picture of the upper temporal layer";
        EXPECT_LT(upper, frames.size());
    }
    // Both streams decode whole.
    const auto pictures = decode_all(scratch.dir / "b.h264", scratch.dir);
    EXPECT_EQ(pictures.size(), b.at("frames").as_array().size());
}

TEST(VideoE2e, ControllerDrawsLosslessOverlayTilesOverTheVideo) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(W, H);
    ASSERT_TRUE(server.ok());
    xtest::TestWindow window(server.display(), 100, 80, 320, 200);
    window.paint(checkers(320, 200));
    VideoHost host(server.display());
    Scratch scratch;
    const fs::path canvas = scratch.dir / "overlay.rgba";

    auto report = std::async(std::launch::async, [&] {
        return watch_video(host, scratch.dir / "overlay.h264", {"--watch", "6", "--overlay", "--canvas-out", canvas.string()});
    });
    ASSERT_TRUE(test::eventually([&] { return *host.sessions >= 1; }, 30s)) << "the session never started";
    // Once the first picture has reached the controller, the window changes once, then the
    // screen stays still and settles.
    const fs::path stream = scratch.dir / "overlay.h264";
    ASSERT_TRUE(test::eventually([&] { return fs::exists(stream) && fs::file_size(stream) > 0; }, 30s))
        << "no picture reached the controller";
    window.paint(checkers(320, 200, 8));
    const json::object r = report.get();
    ASSERT_FALSE(r.contains("error")) << json::serialize(r);

    std::set<int> painted;
    std::size_t video = 0, refresh = 0;
    for (const auto& f : r.at("frames").as_array()) {
        const int kind = f.at("kind").to_number<int>();
        if (kind == 3) {
            ++video;
            // Deltas carry the map of the tiles they changed, for the controller to drop its overlay there.
            if (!f.at("key").as_bool()) {
                EXPECT_FALSE(f.at("map_bytes").is_null());
            }
            continue;
        }
        ASSERT_EQ(kind, 6) << json::serialize(f);
        ++refresh;
        EXPECT_EQ(f.at("width").to_number<int>(), W);
        for (const auto& t : f.at("tiles").as_array()) painted.insert(t.to_number<int>());
    }
    ASSERT_GT(video, 0u);
    ASSERT_GT(refresh, 0u) << "no overlay tile arrived: " << json::serialize(r);
    std::cout << "[ figures  ] overlay: " << refresh << " refresh frames, " << painted.size() << " tiles\n";

    // The overlay's tiles are the screen's pixels exactly (the pointer's box aside: the captured
    // images show the pointer, the screenshot does not).
    int status = 0;
    const std::string shot = xtest::run_tool(server.display(), {"import", "-window", "root", "-depth", "8", "rgb:-"}, &status);
    ASSERT_EQ(shot.size(), std::size_t(W) * H * 3);
    const auto [px, py] = pointer_position(server.display());
    std::ifstream in(canvas, std::ios::binary);
    const std::string rgba{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(rgba.size(), std::size_t(W) * H * 4);
    const int columns = (W + 63) / 64;
    std::size_t compared = 0, differing = 0;
    for (const int t : painted) {
        const int x0 = (t % columns) * 64, y0 = (t / columns) * 64;
        if (x0 + 64 > px - 32 && x0 < px + 64 && y0 + 64 > py - 32 && y0 < py + 64) continue;
        for (int y = y0; y < std::min(y0 + 64, H); ++y)
            for (int x = x0; x < std::min(x0 + 64, W); ++x)
                for (int c = 0; c < 3; ++c) {
                    ++compared;
                    differing += rgba[(std::size_t(y) * W + x) * 4 + c] != shot[(std::size_t(y) * W + x) * 3 + c];
                }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(differing, 0u) << "of " << compared << " values";
}

// How a busy still screen is watched: over TCP or QUIC, and at what pace the controller reads.
struct BusyScreenWatch {
    bool over_quic = false;
    std::optional<int> read_kb_per_s = {};  // none: as fast as loopback goes
    std::optional<double> ack_every_s = {};  // acknowledgements held and sent in bursts this often
    // The controller reads nothing for `pause_s` seconds, `pause_at_s` after asking for video.
    double pause_at_s = 0;
    double pause_s = 0;
    double watch_s = 10;
    // The screen moves for a second from the start of the pause, then is still again as at first.
    bool moves_during_pause = false;
    // From the start of the session the picture and its negative take turns every 50 ms for this
    // long, so that the video runs at its target, beyond what the controller reads; then it
    // stands still. The overlay is timed from then.
    double moves_first_s = 0;
    // How long after the first frame (after a pause in reading, after the picture stood still)
    // every tile may take to become exact, whatever the controller's pace of reading and answering.
    double exact_within_s = 5;
    // The longest spell without an overlay message while tiles are inexact.
    double silent_at_most_s = 2;
};

// The negative of `bgrx`.
std::vector<std::uint8_t> negative(std::vector<std::uint8_t> bgrx) {
    for (auto& b : bgrx) b = std::uint8_t(~b);
    return bgrx;
}

// `bgrx` of `width` × `height` with every row turned left by `shift` pixels.
std::vector<std::uint8_t> rows_turned(const std::vector<std::uint8_t>& bgrx, int width, int height, int shift) {
    std::vector<std::uint8_t> out(bgrx.size());
    const std::size_t row = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const auto* from = bgrx.data() + y * row;
        auto* to = out.data() + y * row;
        const std::size_t cut = std::size_t(shift % width) * 4;
        std::copy(from + cut, from + row, to);
        std::copy(from, from + cut, to + (row - cut));
    }
    return out;
}

// A still but busy screen (the corpus's terminal full of text, 510 tiles, every one of which
// tile mode sends exactly) watched as video with the overlay on loopback: within a few seconds
// every tile has come as an exact overlay tile, with no silence of more than 2 s in between,
// and once nothing waits to be sent the link reports no longer say the link is congested.
void busy_still_screen_is_made_exact(const BusyScreenWatch& how) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const fs::path picture = fs::path(ZANUR_SOURCE_DIR) / "tests" / "corpus" / "terminal.png";
    ASSERT_TRUE(fs::exists(picture)) << picture;
    Scratch scratch;
    const fs::path raw = scratch.dir / "terminal.bgrx";
    xtest::run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", picture.string(), "-f", "rawvideo", "-pix_fmt",
                        "bgr0", raw.string()},
                       60s);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> bgrx{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bgrx.size(), std::size_t(FW) * FH * 4);

    xtest::Xvfb server(FW, FH);
    ASSERT_TRUE(server.ok());
    xtest::TestWindow window(server.display(), 0, 0, FW, FH);
    window.paint(bgrx);
    VideoHost host(server.display());
    const fs::path canvas = scratch.dir / "terminal.rgba";
    std::vector<std::string> watch{"--watch", std::to_string(how.watch_s), "--overlay", "--link-report", "--canvas-out", canvas.string()};
    if (how.read_kb_per_s) {
        watch.push_back("--read-rate");
        watch.push_back(std::to_string(*how.read_kb_per_s));
    }
    if (how.ack_every_s) {
        watch.push_back("--ack-every");
        watch.push_back(std::to_string(*how.ack_every_s));
    }
    if (how.pause_s > 0) {
        watch.push_back("--pause-read");
        watch.push_back(std::to_string(how.pause_at_s));
        watch.push_back(std::to_string(how.pause_s));
    }
    // What the screen shows in the end.
    const std::vector<std::uint8_t> still = how.moves_during_pause ? rows_turned(bgrx, FW, FH, 4) : bgrx;
    std::atomic<bool> stop_painting{false};
    std::atomic<double> still_since{0};  // when the picture stopped moving at first
    std::thread painter;
    if (how.moves_first_s > 0) {
        painter = std::thread([&] {
            if (!test::eventually([&] { return stop_painting || *host.sessions >= 1; }, 30s) || stop_painting) return;
            const auto inverse = negative(bgrx);
            const double until = now_seconds() + how.moves_first_s;
            for (int k = 1; now_seconds() < until && !stop_painting; ++k) {
                window.paint(k % 2 ? inverse : bgrx);
                std::this_thread::sleep_for(50ms);
            }
            window.paint(still);
            still_since = now_seconds();
        });
    } else if (how.moves_during_pause) {
        painter = std::thread([&] {
            if (!test::eventually([&] { return stop_painting || *host.sessions >= 1; }, 30s) || stop_painting) return;
            std::this_thread::sleep_for(std::chrono::duration<double>(how.pause_at_s + 0.2));
            // The picture moves until half a second after the controller reads again, so that the
            // answers of the pause come while the encoder is busy, then rests as `still`.
            const int moves = int((how.pause_s + 0.3) / 0.1);
            for (int k = 1; k <= moves && !stop_painting; ++k) {
                window.paint(rows_turned(bgrx, FW, FH, 8 * k));
                std::this_thread::sleep_for(100ms);
            }
            window.paint(still);
        });
    }
    const auto stop_painter = [&] {
        stop_painting = true;
        if (painter.joinable()) painter.join();
    };
    // Joined on every way out, a failed assertion's too.
    struct OnExit {
        std::function<void()> run;
        ~OnExit() { run(); }
    } join_painter{stop_painter};
    json::object r;
    std::string shim_output;
    if (how.over_quic) {
        ASSERT_TRUE(host.started->quic_port) << "no QUIC endpoint";
        test::QuicShim shim(*host.started->quic_port);
        const std::string session_port = shim.value("SESSION");
        ASSERT_FALSE(session_port.empty()) << shim.output;
        r = watch_video(std::uint16_t(std::stoi(session_port)), host.password, scratch.dir / "terminal.h264", watch);
        (void)shim.value("CLOSED");
        shim_output = shim.output;
    } else {
        r = watch_video(host, scratch.dir / "terminal.h264", watch);
    }
    stop_painter();
    ASSERT_FALSE(r.contains("error") || r.contains("unparsed")) << json::serialize(r) << "\n" << shim_output;

    const int columns = (FW + 63) / 64, rows = (FH + 63) / 64;
    // When each tile was last painted: after the screen moved, the tiles painted before are
    // not exact any more.
    std::map<int, double> painted_at;
    std::optional<double> first_frame, last_frame;
    for (const auto& f : r.at("frames").as_array()) {
        const double at = f.at("received").to_number<double>();
        if (!first_frame) first_frame = at;
        last_frame = at;
        if (f.at("kind").to_number<int>() != 6) continue;
        for (const auto& tile : f.at("tiles").as_array()) painted_at[tile.to_number<int>()] = at;
    }
    ASSERT_TRUE(first_frame);
    // The screen is still from the start; after a pause the overlay goes on from where the
    // controller reads again.
    const double from = r.contains("read_resumed") ? r.at("read_resumed").to_number<double>()
                                                   : std::max(*first_frame, still_since.load());
    double whole_at = 0;
    for (const auto& [tile, at] : painted_at) whole_at = std::max(whole_at, at - from);
    // The longest spell without an overlay message while tiles were still inexact. After a
    // moving picture it counts from the first overlay message: the video queued by the motion
    // goes first, and the bound on the whole covers that wait.
    double silence = 0;
    std::optional<double> last_overlay;
    if (how.moves_first_s == 0) last_overlay = from;
    for (const auto& f : r.at("frames").as_array()) {
        const double at = f.at("received").to_number<double>();
        if (f.at("kind").to_number<int>() != 6 || at < from || at - from > whole_at) continue;
        if (last_overlay) silence = std::max(silence, at - *last_overlay);
        last_overlay = at;
    }
    std::cout << "[ figures  ] busy still screen: " << painted_at.size() << " of " << columns * rows
              << " tiles exact, the last " << whole_at << " s after "
              << (r.contains("read_resumed") ? "the pause" : how.moves_first_s > 0 ? "the picture stood still" : "the first frame")
              << ", the longest silence of the overlay " << silence << " s\n";
    EXPECT_EQ(painted_at.size(), std::size_t(columns * rows))
        << "tiles never made exact; " << r.at("frames").as_array().size() << " frames, link reports "
        << json::serialize(r.at("link_reports"));
    // "A few seconds": the overlay must not use most of the watch, nor stop and wait.
    EXPECT_LT(whole_at, how.exact_within_s);
    EXPECT_LE(silence, how.silent_at_most_s) << "the overlay fell silent while tiles were inexact: " << json::serialize(r.at("link_reports"));

    // The overlay's tiles are the screen's pixels exactly (the pointer's box aside).
    const auto [px, py] = pointer_position(server.display());
    std::ifstream canvas_in(canvas, std::ios::binary);
    const std::string rgba{std::istreambuf_iterator<char>(canvas_in), {}};
    ASSERT_EQ(rgba.size(), std::size_t(FW) * FH * 4);
    std::size_t compared = 0, differing = 0;
    for (int y = 0; y < FH; ++y)
        for (int x = 0; x < FW; ++x) {
            if (x > px - 96 && x < px + 96 && y > py - 96 && y < py + 96) continue;
            const std::size_t at = (std::size_t(y) * FW + x) * 4;
            for (int c = 0; c < 3; ++c) {
                ++compared;
                differing += std::uint8_t(rgba[at + c]) != still[at + std::size_t(2 - c)];
            }
        }
    EXPECT_EQ(differing, 0u) << "of " << compared << " values";

    // Once the last frame has gone (nothing queued any more), the reports leave congestion.
    const auto& reports = r.at("link_reports").as_array();
    std::size_t after = 0, congested = 0;
    for (const auto& report : reports) {
        if (report.at("at").to_number<double>() < *last_frame + 1.5) continue;
        ++after;
        congested += report.at("link").at("congested").as_bool();
    }
    EXPECT_GT(after, 0u) << json::serialize(reports);
    EXPECT_EQ(congested, 0u) << "of " << after << " reports after the last frame: " << json::serialize(reports);

    // After a congested moment the figures move again while there is something to send: a
    // target left below the refresh's floor (1.5 Mbit/s) grows, and the refresh frames that
    // follow measure the delivered rate anew. (A screen already exact sends nothing, and then
    // nothing can move them.)
    std::optional<std::size_t> last_congested;
    for (std::size_t i = 0; i < reports.size(); ++i)
        if (reports[i].at("link").at("congested").as_bool()) last_congested = i;
    if (!last_congested) return;
    const double congestion_over = reports[*last_congested].at("at").to_number<double>();
    std::set<std::string> targets, delivered;
    bool below_floor = false;
    for (std::size_t i = *last_congested; i < reports.size(); ++i) {
        const auto& link = reports[i].at("link");
        targets.insert(json::serialize(link.at("target")));
        delivered.insert(json::serialize(link.at("delivered")));
        below_floor = below_floor || link.at("target").to_number<double>() < 1'500;
    }
    const bool refreshed_after = std::any_of(painted_at.begin(), painted_at.end(),
                                             [&](const auto& tile) { return tile.second > congestion_over + 1.0; });
    if (below_floor) {
        EXPECT_GT(targets.size(), 1u) << "the target stood still after the congestion: " << json::serialize(reports);
    }
    if (refreshed_after) {
        EXPECT_GT(delivered.size(), 1u) << "the delivered rate stood still after the congestion: " << json::serialize(reports);
    }
}

TEST(VideoE2e, TheOverlayMakesABusyStillScreenExact) { busy_still_screen_is_made_exact({}); }

TEST(VideoE2e, TheOverlayMakesABusyStillScreenExactOverQuic) { busy_still_screen_is_made_exact({.over_quic = true}); }

// The controller reads slowly, as over a slow link: the frames wait in the socket buffers and
// their acknowledgements show a queue until the last one. Once the screen is exact nothing more
// is sent, so no acknowledgement can tell the host that the queue drained; it must lift
// congestion by itself, or the overlay stops part-way and the link stays "congested" for good.
// The overlay runs only at 1.5 Mbit/s or more, so the link must carry that even by the rate
// governor's lowest verdict on it (half the delivered rate): 600 kB/s is 4.8 Mbit/s. At 0.8
// Mbit/s the screen was made exact only when the overlay finished before the governor measured
// the link; once it had, the overlay stopped for good, as it should on so slow a link.
constexpr int SLOW_READ_KB_PER_S = 600;

TEST(VideoE2e, TheOverlayMakesABusyStillScreenExactOverASlowLink) {
    busy_still_screen_is_made_exact({.over_quic = false, .read_kb_per_s = SLOW_READ_KB_PER_S});
}

TEST(VideoE2e, TheOverlayMakesABusyStillScreenExactOverASlowQuicLink) {
    busy_still_screen_is_made_exact({.over_quic = true, .read_kb_per_s = SLOW_READ_KB_PER_S});
}

// A controller that decodes slowly answers late and in bursts: its acknowledgements come
// together every 400 ms. The overlay keeps going at the pace the answers allow.
constexpr double ACK_BURST_S = 0.4;

TEST(VideoE2e, TheOverlayMakesABusyStillScreenExactWithBurstyAcknowledgements) {
    busy_still_screen_is_made_exact({.over_quic = false, .read_kb_per_s = SLOW_READ_KB_PER_S, .ack_every_s = ACK_BURST_S});
}

TEST(VideoE2e, TheOverlayMakesABusyStillScreenExactWithBurstyAcknowledgementsOverQuic) {
    busy_still_screen_is_made_exact({.over_quic = true, .read_kb_per_s = SLOW_READ_KB_PER_S, .ack_every_s = ACK_BURST_S});
}

// Video that changes every pixel every 50 ms fills a controller that reads 2 Mbit/s: rate
// control brings the target down. Once the picture stands still, only the overlay has
// something to send, and it must not wait for a target that nothing sent can move. The video
// the motion queued drains first, at that pace: the screen may take 8 s to become exact (2.8 s
// as a rule, 4.6 s at worst in 30 rounds on two busy cores).
// The overlay may fall silent for longer than over an idle link: the rules of video under
// congestion (its hold, the backoff's 2 s without refresh and the key frame that follows, which
// goes ahead of the overlay at the controller's pace) still apply while the motion's video drains.
constexpr int CONGESTED_READ_KB_PER_S = 250;
constexpr double CONGESTED_SILENT_AT_MOST_S = 4;

TEST(VideoE2e, TheOverlayMakesTheScreenExactOnceVideoThatCongestedTheLinkStops) {
    busy_still_screen_is_made_exact({.over_quic = false, .read_kb_per_s = CONGESTED_READ_KB_PER_S, .watch_s = 12, .moves_first_s = 3, .exact_within_s = 8, .silent_at_most_s = CONGESTED_SILENT_AT_MOST_S});
}

TEST(VideoE2e, TheOverlayMakesTheScreenExactOnceVideoThatCongestedTheLinkStopsOverQuic) {
    busy_still_screen_is_made_exact({.over_quic = true, .read_kb_per_s = CONGESTED_READ_KB_PER_S, .watch_s = 12, .moves_first_s = 3, .exact_within_s = 8, .silent_at_most_s = CONGESTED_SILENT_AT_MOST_S});
}

// The controller stops reading for three seconds while the overlay is under way: what was sent
// waits in the buffers unanswered, the link looks congested when the answers come all at once,
// and the refresh must go on from there instead of stopping for good.
TEST(VideoE2e, TheOverlayGoesOnAfterTheControllerPausedReading) {
    busy_still_screen_is_made_exact({.over_quic = false, .read_kb_per_s = SLOW_READ_KB_PER_S, .pause_at_s = 1.5, .pause_s = 3.0, .watch_s = 14, .moves_during_pause = true});
}

TEST(VideoE2e, TheOverlayGoesOnAfterTheControllerPausedReadingOverQuic) {
    busy_still_screen_is_made_exact({.over_quic = true, .read_kb_per_s = SLOW_READ_KB_PER_S, .pause_at_s = 1.5, .pause_s = 3.0, .watch_s = 14, .moves_during_pause = true});
}

}  // namespace
}  // namespace zanur
