// The overlay's refresh of a busy screen once it stops moving, over a shaped path: the Python
// controller watches Xvfb as H.264 video with the overlay, over TCP or through the quic-go shim,
// across bench/link_emulator.py's path (40 ms round trip; 10 or 2 Mbit/s each way). For MOVE_S
// tests/corpus/webpage.png (1920 × 1080: text, a table, buttons, a blurred photo) and its
// negative take turns every 50 ms, so that every frame changes every pixel: video at the target
// the governor finds for the path (a congested moment on a path slower than its start), the
// same run's reference for the queue. Then the picture stands still for STILL_S and the overlay
// makes it exact.
// Counters:
//  - exact_s: from the last change of the picture to the last overlay message (the screen
//    exact), tiles: the tiles the overlay painted since, longest_gap_s: the longest spell without
//    an overlay message in between (the first one counted from the last change);
//  - refresh_queue_{median,p90,max}_ms: the wait in the bottleneck's queue of the packets
//    toward the controller that entered it while the refresh ran (last change to exact);
//  - video_queue_{median,p90,max}_ms: the same while the picture moved (its first 2 s left out);
//  - refresh_target_kbps, video_target_kbps: the median target of the link reports of each stretch;
//  - queue_p90_ratio: the refresh's p90 over the video's.
//
//   build/bench/overlay_refresh_bench   (as root: network namespaces; built with the tests)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include "fixtures/temp_dir.hpp"
#include "host_bench_support.hpp"
#include "host/video/system_encoders.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;
using bench::Child;
using bench::now_s;
using bench::quantile;
using bench::ShapedPath;

constexpr int FW = 1920, FH = 1080;
constexpr double MOVE_S = 8.0, STILL_S = 30.0, MOVE_SETTLE_S = 2.0;
constexpr double MOVE_EVERY_S = 0.05;

std::vector<std::uint8_t> webpage_bgrx(const fs::path& scratch) {
    const fs::path raw = scratch / "webpage.bgrx";
    xtest::run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", std::string(ZANUR_CORPUS_DIR "/webpage.png"), "-f",
                        "rawvideo", "-pix_fmt", "bgr0", raw.string()},
                       60s);
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The negative of `bgrx`.
std::vector<std::uint8_t> negative(std::vector<std::uint8_t> bgrx) {
    for (auto& b : bgrx) b = std::uint8_t(~b);
    return bgrx;
}

// (when it entered the queue, its wait in ms) of each packet toward the controller.
std::vector<std::pair<double, double>> read_waits(const fs::path& file) {
    std::vector<std::pair<double, double>> out;
    std::ifstream in(file);
    double at = 0, ms = 0;
    while (in >> at >> ms) out.emplace_back(at, ms);
    return out;
}

struct Stretch {
    double median_ms = 0, p90_ms = 0, max_ms = 0, target_kbps = 0;
};

Stretch stretch_of(const std::vector<std::pair<double, double>>& waits, const json::array& reports, double from, double to) {
    std::vector<double> ms, targets;
    for (const auto& [at, wait] : waits)
        if (at >= from && at <= to) ms.push_back(wait);
    for (const auto& r : reports) {
        const double at = r.at("at").to_number<double>();
        if (at >= from && at <= to) targets.push_back(r.at("link").at("target").to_number<double>());
    }
    Stretch s;
    s.median_ms = quantile(ms, 0.5);
    s.p90_ms = quantile(ms, 0.9);
    s.max_ms = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    s.target_kbps = quantile(targets, 0.5);
    return s;
}

struct Figures {
    double exact_s = 0, longest_gap_s = 0;
    std::size_t tiles = 0;
    Stretch refresh, video;
};

void refresh_figures(benchmark::State& state, bool quic, double rate_mbit) {
    const test::TempDir scratch("zanur-overlay-bench");
    const auto picture = webpage_bgrx(scratch.path());
    if (picture.size() != std::size_t(FW) * FH * 4) {
        state.SkipWithError("tests/corpus/webpage.png did not convert");
        return;
    }
    const fs::path waits_file = scratch.path() / "waits";
    Figures f;
    std::string failure;
    for (auto _ : state) {
        xtest::Xvfb server(FW, FH);
        if (!server.ok()) {
            state.SkipWithError("no Xvfb");
            return;
        }
        std::optional<ShapedPath> path;
        path.emplace(0.0, rate_mbit, waits_file.string());
        if (!path->ok()) {
            state.SkipWithError("no shaped path (needs root)");
            return;
        }
        xtest::TestWindow window(server.display(), 0, 0, FW, FH);
        window.paint(picture);
        const auto inverse = negative(picture);
        Runtime rt;
        bench::BenchHost host(rt, server.display(), true, std::nullopt, host::video::system_encoders());
        auto promise = std::make_shared<std::promise<void>>();
        auto session = promise->get_future();
        boost::asio::co_spawn(rt.context(),
                              test::accepting_shell(std::move(host.started.handle.events), host.started.handle.commands, promise),
                              boost::asio::detached);

        const std::vector<std::string> in_ns{"/usr/sbin/ip", "netns", "exec", path->controller_ns};
        std::string connect = path->host_address + ":" + std::to_string(*host.started.handle.direct_port);
        std::optional<Child> shim;
        if (quic) {
            auto args = in_ns;
            for (std::string a : {std::string(ZANUR_BINARY_DIR "/tests/host/quic_controller_shim"), std::string("--limit"),
                                  std::string("120s"), std::string("--addr"),
                                  path->host_address + ":" + std::to_string(host.started.quic_port.value_or(0))})
                args.push_back(a);
            shim.emplace(args);
            const std::string session_port = shim->value("SESSION");
            if (session_port.empty()) {
                failure = "the QUIC shim did not connect";
                break;
            }
            connect = "127.0.0.1:" + session_port;
        }
        // Pings keep the session alive while the exact screen sends nothing to acknowledge.
        auto args = in_ns;
        for (std::string a : {std::string("/usr/bin/python3"), std::string(ZANUR_SOURCE_DIR "/tests/peers/vexo_controller.py"),
                              std::string("--connect"), connect, std::string("--password"), host.password,
                              std::string("--name"), std::string("Tech"), std::string("--timeout"), std::string("30"),
                              std::string("--frames"), std::string("video"), std::string("--codecs"),
                              std::string("h264-420"), std::string("--overlay"), std::string("--link-report"),
                              std::string("--ping-every"), std::string("1"), std::string("--max-frames"),
                              std::string("100000"), std::string("--watch"), std::to_string(MOVE_S + STILL_S + 2)})
            args.push_back(a);
        auto report = std::async(std::launch::async, [&] { return xtest::run_program(args, 120s); });
        if (session.wait_for(30s) != std::future_status::ready) {
            failure = "no session";
            break;
        }
        const double move_start = now_s();
        for (int k = 1; now_s() - move_start < MOVE_S; ++k) {
            window.paint(k % 2 ? inverse : picture);
            const double next = move_start + double(k) * MOVE_EVERY_S;
            if (next > now_s()) std::this_thread::sleep_for(std::chrono::duration<double>(next - now_s()));
        }
        window.paint(picture);
        const double move_end = now_s();
        const std::string text = report.get();
        shim.reset();
        (void)path->stop();
        path.reset();
        boost::system::error_code ec;
        const auto parsed = json::parse(text, ec);
        if (ec || !parsed.is_object() || !parsed.as_object().contains("frames")) {
            failure = "controller: " + text.substr(0, 300);
            break;
        }
        const auto& frames = parsed.as_object().at("frames").as_array();
        const auto& reports = parsed.as_object().at("link_reports").as_array();
        if (frames.empty()) {
            failure = "no frame";
            break;
        }
        double last_overlay = move_end;
        std::set<int> tiles;
        for (const auto& frame : frames) {
            const double at = frame.at("received").to_number<double>();
            if (frame.at("kind").to_number<int>() != 6 || at < move_end) continue;
            f.longest_gap_s = std::max(f.longest_gap_s, at - last_overlay);
            last_overlay = at;
            for (const auto& t : frame.at("tiles").as_array()) tiles.insert(t.to_number<int>());
        }
        if (tiles.empty()) {
            failure = "no overlay message once the picture stood still";
            break;
        }
        f.exact_s = last_overlay - move_end;
        f.tiles = tiles.size();
        const auto waits = read_waits(waits_file);
        f.refresh = stretch_of(waits, reports, move_end, last_overlay);
        f.video = stretch_of(waits, reports, move_start + MOVE_SETTLE_S, move_end);
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["exact_s"] = f.exact_s;
    state.counters["tiles"] = double(f.tiles);
    state.counters["longest_gap_s"] = f.longest_gap_s;
    state.counters["refresh_queue_median_ms"] = f.refresh.median_ms;
    state.counters["refresh_queue_p90_ms"] = f.refresh.p90_ms;
    state.counters["refresh_queue_max_ms"] = f.refresh.max_ms;
    state.counters["refresh_target_kbps"] = f.refresh.target_kbps;
    state.counters["video_queue_median_ms"] = f.video.median_ms;
    state.counters["video_queue_p90_ms"] = f.video.p90_ms;
    state.counters["video_queue_max_ms"] = f.video.max_ms;
    state.counters["video_target_kbps"] = f.video.target_kbps;
    if (f.video.p90_ms > 0) state.counters["queue_p90_ratio"] = f.refresh.p90_ms / f.video.p90_ms;
}

BENCHMARK_CAPTURE(refresh_figures, tcp_10mbit, false, 10.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(refresh_figures, tcp_2mbit, false, 2.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(refresh_figures, quic_10mbit, true, 10.0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(refresh_figures, quic_2mbit, true, 2.0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zanur
