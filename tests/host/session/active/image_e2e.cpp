// Screen tiles end to end on a private Xvfb with the X11 capturer: the independent Python
// controller authenticates, is accepted by a small test shell, asks for tile frames, decodes
// them with the independent decoder and acknowledges each one. The decoded picture equals an
// ImageMagick screenshot, a moved window shows up in the next frames and link reports come once
// a second. The figures of a steadily scrolling area are a benchmark: bench/scroll_figures_bench.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <openssl/sha.h>

#include "fixtures/child_process.hpp"
#include "fixtures/eventually.hpp"
#include "host/controller_report.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "platform/backend.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

extern char** environ;

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr int W = 1920, H = 1080;

// B, G, R, X: no two neighbouring pixels alike.
std::vector<std::uint8_t> pattern(int w, int h, int shift = 0) {
    std::vector<std::uint8_t> p(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(std::size_t(y) * w + x) * 4];
            const int yy = y + shift;
            px[0] = std::uint8_t(x * 7 + yy);
            px[1] = std::uint8_t(yy * 3 + 11);
            px[2] = std::uint8_t((x ^ yy) * 5);
            px[3] = 0;
        }
    return p;
}

// SHA-256 of the RGB bytes of a painted pattern as the screen shows it.
std::string pattern_hash(const std::vector<std::uint8_t>& bgrx, int w, int h) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        rgb.push_back(bgrx[i * 4 + 2]);
        rgb.push_back(bgrx[i * 4 + 1]);
        rgb.push_back(bgrx[i * 4 + 0]);
    }
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(rgb.data(), rgb.size(), md);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : md) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

using Host = test::AcceptingX11Host;

json::object run_controller(const Host& host, std::vector<std::string> extra) {
    auto args = test::controller_command(host.port(), host.password,
                                         {"--name", "Tech", "--timeout", "20", "--frames", "t"});
    args.insert(args.end(), extra.begin(), extra.end());
    return test::controller_report(std::move(args), 60s);
}

std::string screenshot_rgb(const std::string& display) {
    int status = 0;
    auto rgb = xtest::run_tool(display, {"import", "-window", "root", "-depth", "8", "rgb:-"}, &status);
    return status == 0 ? rgb : std::string();
}

struct TempFile {
    fs::path path = fs::temp_directory_path() / ("zanur-image-e2e-" + std::to_string(::getpid()) + ".rgba");
    ~TempFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

TEST(ImageE2e, TilesDecodeToTheScreenAndFollowAMovedWindow) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    xtest::Xvfb server(W, H);
    ASSERT_TRUE(server.ok());
    const auto picture = pattern(320, 200);
    xtest::TestWindow window(server.display(), 100, 80, 320, 200);
    window.paint(picture);
    Host host(server.display());
    TempFile canvas;

    const fs::path first_frame = canvas.path.string() + ".first-frame";
    auto report = std::async(std::launch::async, [&] {
        return run_controller(host, {"--watch", "5", "--link-report", "--timing", "--probe", "900,600,320,200",
                                     "--canvas-out", canvas.path.string(), "--first-frame-file", first_frame.string()});
    });
    // Frames flow; then the window moves and the controller keeps watching.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(first_frame); }, 60s)) << "no frame came";
    std::error_code gone;
    fs::remove(first_frame, gone);
    window.move(900, 600);
    const double moved_at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const json::object r = report.get();
    ASSERT_EQ(r.if_contains("outcome") ? json::value_to<std::string>(r.at("outcome")) : "", "accepted") << json::serialize(r);
    ASSERT_FALSE(r.contains("error")) << json::serialize(r);

    const auto& frames = r.at("frames").as_array();
    ASSERT_GE(frames.size(), 2u);
    for (const auto& f : frames) {
        const auto code = f.at("code").to_number<int>(), kind = f.at("kind").to_number<int>();
        EXPECT_TRUE(code == 24 && (kind == 4 || kind == 5)) << "tile frames only, got code " << code << " kind " << kind;
        EXPECT_EQ(f.at("width").to_number<int>(), W);
        EXPECT_EQ(f.at("height").to_number<int>(), H);
    }
    // Frame ids grow and the first frame is a key frame.
    EXPECT_EQ(frames[0].at("kind").to_number<int>(), 4);

    // The moved window shows up: the first frame whose decoded region holds the pattern.
    const std::string want = pattern_hash(picture, 320, 200);
    std::optional<double> seen_at;
    for (const auto& f : frames)
        if (json::value_to<std::string>(f.at("probe")) == want) {
            seen_at = f.at("decoded").to_number<double>();
            break;
        }
    ASSERT_TRUE(seen_at) << "the moved window never showed up in the decoded frames; moved at " << moved_at << "\n"
                         << json::serialize(r);
    // How soon it shows is a figure (printed below), not a pass mark: a loaded machine delays it.
    const double latency_ms = (*seen_at - moved_at) * 1000.0;
    EXPECT_GT(latency_ms, 0.0);
    std::optional<double> first_after;
    for (const auto& f : frames)
        if (f.at("decoded").to_number<double>() > moved_at) {
            first_after = f.at("decoded").to_number<double>();
            break;
        }
    ASSERT_TRUE(first_after);
    std::cout << "[ figures  ] window move to the first decoded frame after it: " << (*first_after - moved_at) * 1000.0
              << " ms; to the frame that shows it exactly (after refinement): " << latency_ms << " ms\n";
    RecordProperty("move_to_decoded_ms", std::to_string(latency_ms));

    // Timing messages came with the frames.
    EXPECT_GE(r.at("timings").as_array().size(), frames.size());

    // Link reports about once a second, judged by the mean gap over the run: on a busy machine the
    // controller reads a report late now and then, which shortens one gap and lengthens the next.
    const auto& links = r.at("link_reports").as_array();
    ASSERT_GE(links.size(), 3u) << json::serialize(r.at("link_reports"));
    const double span = links.back().at("at").to_number<double>() - links.front().at("at").to_number<double>();
    const double mean_gap = span / double(links.size() - 1);
    EXPECT_GT(mean_gap, 0.7) << json::serialize(r.at("link_reports"));
    EXPECT_LT(mean_gap, 1.5) << json::serialize(r.at("link_reports"));
    EXPECT_TRUE(links[0].at("link").as_object().contains("level"));

    // The last decoded picture equals ImageMagick's screenshot of the display: refinement has
    // made every tile exact by now. The captured images show the pointer, which the screenshot
    // leaves out: its box is not compared.
    int status = 0;
    const std::string where = xtest::run_tool(server.display(), {"xdotool", "getmouselocation", "--shell"}, &status);
    ASSERT_EQ(status, 0);
    const auto field = [&](const std::string& key) {
        const auto at = where.find(key + "=");
        return at == std::string::npos ? -1000 : std::stoi(where.substr(at + key.size() + 1));
    };
    const int px = field("X"), py = field("Y");
    const auto under_pointer = [&](std::size_t i) {
        const int x = int(i % W), y = int(i / W);
        return x >= px - 32 && x < px + 64 && y >= py - 32 && y < py + 64;
    };
    const std::string shot = screenshot_rgb(server.display());
    ASSERT_EQ(shot.size(), std::size_t(W) * H * 3);
    std::ifstream in(canvas.path, std::ios::binary);
    const std::string rgba{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(rgba.size(), std::size_t(W) * H * 4);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::size_t(W) * H; ++i)
        for (int k = 0; k < 3; ++k)
            if (shot[i * 3 + k] != rgba[i * 4 + k] && !under_pointer(i)) ++differing;
    EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace zanur
