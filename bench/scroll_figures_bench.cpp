// Scrolling as a controller sees it, the host running in this process under Xvfb with the X11
// capturer and the independent Python controller watching:
//  - video_vs_tiles: the scroll sequence of tests/corpus played full screen (a frame every
//    150 ms for 6 s) while the controller watches as H.264 video, then as tiles. Counters per
//    mode: bytes per second, frames, the median time from a change to the received frame that
//    shows it (and how many changes were seen), the host's CPU per frame. Tiles are the
//    same-run reference of video.
//  - scrolling_area: a terminal-like 1200 × 600 area of a 1920 × 1080 screen scrolling two lines
//    of text every 50 ms, watched as tiles: frames per second and KiB per frame.
//
//   build/bench/scroll_figures_bench   (built with the tests: it uses their fixtures)
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "fixtures/child_process.hpp"
#include "host/controller_report.hpp"
#include "host/engine_fixture.hpp"
#include "host/video/system_encoders.hpp"
#include "platform/scratch_dir_support.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;

constexpr int FW = 1920, FH = 1080;
constexpr int THUMB_STEP = 8;
constexpr std::size_t THUMB_BYTES = std::size_t(FW / THUMB_STEP) * (FH / THUMB_STEP) * 3;

double now_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Every THUMB_STEP-th pixel of every THUMB_STEP-th row, RGB, of a packed picture with `bpp`
// bytes per pixel in R, G, B order (or B, G, R when `bgr`).
std::string thumb_of(const std::string& picture, int bpp, bool bgr) {
    std::string t;
    t.reserve(THUMB_BYTES);
    for (int y = 0; y < FH; y += THUMB_STEP)
        for (int x = 0; x < FW; x += THUMB_STEP) {
            const std::size_t at = (std::size_t(y) * FW + x) * std::size_t(bpp);
            for (int c = 0; c < 3; ++c) t.push_back(picture[at + std::size_t(bgr ? 2 - c : c)]);
        }
    return t;
}

// The corpus frame a thumbnail shows (the closest one).
std::size_t closest(const std::string& thumb, const std::vector<std::string>& corpus) {
    std::size_t best = 0;
    double best_error = -1;
    for (std::size_t k = 0; k < corpus.size(); ++k) {
        double e = 0;
        for (std::size_t i = 0; i < THUMB_BYTES; ++i) {
            const double d = double(std::uint8_t(thumb[i])) - std::uint8_t(corpus[k][i]);
            e += d * d;
        }
        if (best_error < 0 || e < best_error) {
            best_error = e;
            best = k;
        }
    }
    return best;
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A host that offers video: the system's encoders are probed at start.
struct VideoHost : test::AcceptingX11Host {
    explicit VideoHost(const std::string& display) : test::AcceptingX11Host(display, host::video::system_encoders()) {}
};

// The controller's report of a watch in `mode` ("video" or "t"), the stream or thumbnails
// written to `data`.
json::object watch(const test::AcceptingX11Host& host, const std::string& mode, const fs::path& data, const std::string& seconds) {
    std::vector<std::string> extra{"--name", "Tech", "--timeout", "20", "--frames", mode, "--watch", seconds};
    if (mode == "video") extra.insert(extra.end(), {"--codecs", "vp9-444,h264-420", "--video-out", data.string()});
    else if (!data.empty()) extra.insert(extra.end(), {"--thumbs-out", data.string()});
    return test::controller_report(test::controller_command(host.port(), host.password, extra));
}

struct Figures {
    double bytes_per_second = 0;
    double median_latency_ms = 0;
    std::size_t latency_samples = 0;
    double cpu_ms_per_frame = 0;
    std::size_t frames = 0;
    std::string failure;
};

// Plays the scroll sequence full screen (a frame every 150 ms) while one controller watches in
// `mode` ("video" or "t"), and measures what reached it.
Figures scroll_figures(const std::string& mode, const std::vector<std::string>& bgrx, const std::vector<std::string>& corpus) {
    Figures out;
    xtest::Xvfb server(FW, FH);
    if (!server.ok()) {
        out.failure = "no Xvfb";
        return out;
    }
    xtest::TestWindow window(server.display(), 0, 0, FW, FH);
    const auto paint = [&](std::size_t k) { window.paint(std::vector<std::uint8_t>(bgrx[k].begin(), bgrx[k].end())); };
    paint(0);
    VideoHost host(server.display());
    ptest::ScratchDir scratch;
    const fs::path data = scratch.path() / (mode == "video" ? "scroll.h264" : "scroll.thumbs");
    auto report = std::async(std::launch::async, [&] { return watch(host, mode, data, "10"); });
    if (!test::eventually([&] { return *host.sessions >= 1; }, 30s)) {
        out.failure = "the session never started";
        return out;
    }
    std::this_thread::sleep_for(2s);
    std::vector<std::pair<double, std::size_t>> painted;
    double painter_cpu = 0;
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const double start = now_seconds();
    std::thread painter([&] {
        const double cpu0 = thread_cpu_seconds();
        for (std::size_t i = 1; now_seconds() - start < 6.0; ++i) {
            const std::size_t k = i % bgrx.size();
            paint(k);
            painted.emplace_back(now_seconds(), k);
            std::this_thread::sleep_for(150ms);
        }
        painter_cpu = thread_cpu_seconds() - cpu0;
    });
    painter.join();
    const double end = now_seconds();
    std::this_thread::sleep_for(500ms);
    const double host_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before - painter_cpu;
    const json::object r = report.get();
    if (r.empty() || r.contains("error") || !r.contains("frames")) {
        out.failure = json::serialize(r);
        return out;
    }
    const auto& frames = r.at("frames").as_array();

    std::vector<std::string> thumbs;
    if (mode == "video") {
        for (const auto& picture : test::decode_h264(data, scratch.path(), FW, FH)) thumbs.push_back(thumb_of(picture, 3, false));
    } else {
        std::ifstream in(data, std::ios::binary);
        const std::string all{std::istreambuf_iterator<char>(in), {}};
        for (std::size_t at = 0; at + THUMB_BYTES <= all.size(); at += THUMB_BYTES) thumbs.push_back(all.substr(at, THUMB_BYTES));
    }
    std::vector<std::pair<double, std::size_t>> seen;  // received, corpus frame
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < frames.size() && i < thumbs.size(); ++i) {
        const double t = frames[i].at("received").to_number<double>();
        if (t < start || t > end + 0.5) continue;
        ++out.frames;
        bytes += std::size_t(frames[i].at("bytes").to_number<double>());
        seen.emplace_back(t, closest(thumbs[i], corpus));
    }
    std::vector<double> latencies;
    for (const auto& [at, k] : painted)
        for (const auto& [t, shown] : seen)
            if (t > at && shown == k && t - at < 2.0) {
                latencies.push_back((t - at) * 1000.0);
                break;
            }
    std::sort(latencies.begin(), latencies.end());
    out.latency_samples = latencies.size();
    if (!latencies.empty()) out.median_latency_ms = latencies[latencies.size() / 2];
    out.bytes_per_second = double(bytes) / (end - start);
    out.cpu_ms_per_frame = out.frames ? host_cpu * 1000.0 / double(out.frames) : 0;
    return out;
}

void video_vs_tiles(benchmark::State& state) {
    const fs::path folder = fs::path(ZANUR_CORPUS_DIR) / "scroll";
    if (!fs::exists(folder / "f00.png")) {
        state.SkipWithError("no scroll sequence in tests/corpus");
        return;
    }
    ptest::ScratchDir scratch;
    std::vector<std::string> bgrx, corpus;
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.png", i);
        const fs::path raw = scratch.path() / (std::string(name) + ".bgrx");
        xtest::run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", (folder / name).string(), "-f", "rawvideo",
                            "-pix_fmt", "bgr0", raw.string()},
                           60s);
        std::ifstream in(raw, std::ios::binary);
        bgrx.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bgrx.back().size() != std::size_t(FW) * FH * 4) {
            state.SkipWithError(("cannot read " + std::string(name)).c_str());
            return;
        }
        corpus.push_back(thumb_of(bgrx.back(), 4, true));
    }
    for (auto _ : state) {
        const Figures video = scroll_figures("video", bgrx, corpus);
        const Figures tiles = scroll_figures("t", bgrx, corpus);
        for (const auto& [name, f] : {std::pair{"video", video}, std::pair{"tiles", tiles}}) {
            if (!f.failure.empty()) {
                state.SkipWithError((std::string(name) + ": " + f.failure).c_str());
                return;
            }
            state.counters[std::string(name) + "_kib_per_s"] = f.bytes_per_second / 1024.0;
            state.counters[std::string(name) + "_frames"] = double(f.frames);
            state.counters[std::string(name) + "_median_ms"] = f.median_latency_ms;
            state.counters[std::string(name) + "_changes_seen"] = double(f.latency_samples);
            state.counters[std::string(name) + "_cpu_ms_per_frame"] = f.cpu_ms_per_frame;
        }
        state.counters["video_bytes_vs_tiles"] = tiles.bytes_per_second > 0 ? video.bytes_per_second / tiles.bytes_per_second : 0;
    }
}

// Text-like lines on a light background, scrolled up by `shift` pixel rows.
std::vector<std::uint8_t> text_lines(int w, int h, int shift) {
    std::vector<std::uint8_t> p(std::size_t(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        const int line = (y + shift) / 16, row = (y + shift) % 16;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(std::size_t(y) * w + x) * 4];
            const int col = x / 8;
            const bool glyph = row >= 3 && row < 13 && ((col * 31 + line * 17) % 11) < 8 && (x % 8) < 6;
            const bool ink = glyph && (((x * 13) ^ (row * 7) ^ (line * 5) ^ col) & 3) != 0;
            const std::uint8_t v = ink ? 30 : 235;
            px[0] = v;
            px[1] = v;
            px[2] = ink ? 40 : 235;
        }
    }
    return p;
}

void scrolling_area(benchmark::State& state) {
    constexpr int AW = 1200, AH = 600;
    for (auto _ : state) {
        xtest::Xvfb server(FW, FH);
        if (!server.ok()) {
            state.SkipWithError("no Xvfb");
            return;
        }
        xtest::TestWindow window(server.display(), 200, 200, AW, AH);
        window.paint(text_lines(AW, AH, 0));
        test::AcceptingX11Host host(server.display());
        auto report = std::async(std::launch::async, [&] { return watch(host, "t", {}, "6"); });
        if (host.session_started.wait_for(20s) != std::future_status::ready) {
            state.SkipWithError("the session never started");
            return;
        }
        // A terminal-like area scrolls two lines of text every 50 ms while the controller watches.
        std::atomic<bool> stop{false};
        std::thread scroller([&] {
            int shift = 0;
            const auto end = std::chrono::steady_clock::now() + 7s;
            while (!stop && std::chrono::steady_clock::now() < end) {
                shift += 32;
                window.paint(text_lines(AW, AH, shift));
                std::this_thread::sleep_for(50ms);
            }
        });
        const json::object r = report.get();
        stop = true;
        scroller.join();
        if (r.contains("error") || !r.contains("frames")) {
            state.SkipWithError(json::serialize(r).c_str());
            return;
        }
        // Skip the first second (key frame and ramp-up); figures over the rest.
        const auto& frames = r.at("frames").as_array();
        const double t0 = frames.empty() ? 0 : frames[0].at("received").to_number<double>() + 1.0;
        std::size_t n = 0, bytes = 0;
        double first = 0, last = 0;
        for (const auto& f : frames) {
            const double t = f.at("received").to_number<double>();
            if (t < t0) continue;
            if (n == 0) first = t;
            last = t;
            ++n;
            bytes += std::size_t(f.at("bytes").to_number<double>());
        }
        if (n < 2) {
            state.SkipWithError("fewer than two frames after the first second");
            return;
        }
        state.counters["frames_per_s"] = double(n - 1) / (last - first);
        state.counters["kib_per_frame"] = double(bytes) / double(n) / 1024.0;
    }
}

BENCHMARK(video_vs_tiles)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(scrolling_area)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zanur
