// Screen changes to decoded frames, QUIC against TCP: the scroll sequence of tests/corpus
// changes full screen under Xvfb every 33 ms for 30 s while the Python controller watches as
// tiles, over TCP or through the quic-go shim with the QUIC image stream; on loopback and on a
// shaped path between two network namespaces (bench/link_emulator.py: 10 Mbit/s, 40 ms round
// trip, then also 1 % loss each way). Counters: median and p90 time from a change to the
// decoded frame that shows it, frames per second, bytes per frame, and the medians of the first
// and last 10 s (a queue that builds shows as a growing median); on the shaped path also the
// packets toward the controller that found the bottleneck's queue full and their median wait in
// it (the emulator's counts).
//
//   build/bench/quic_figures_bench --benchmark_filter=shaped   (as root for the shaped paths)
//
// The host runs in this process, inside the host's namespace of the shaped path; the shim and
// the controller run in the controller's namespace.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include "host_bench_support.hpp"
#include "host/engine_fixture.hpp"
#include "platform/backend.hpp"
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

constexpr int FW = 1920, FH = 1080, STEP = 8;
constexpr std::size_t THUMB = std::size_t(FW / STEP) * (FH / STEP) * 3;
constexpr double CHANGE_EVERY_S = 0.033, PLAY_S = 30.0;

// The corpus frames as the window's BGRX pixels, and their thumbnails (every 8th pixel, RGB).
struct Corpus {
    std::vector<std::vector<std::uint8_t>> bgrx;
    std::vector<std::string> thumbs;
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus out;
        const fs::path folder = fs::path(ZANUR_CORPUS_DIR) / "scroll";
        const fs::path scratch = fs::temp_directory_path() / ("zanur-figures-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        for (int i = 0;; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.png", i);
            if (!fs::exists(folder / name)) break;
            const fs::path raw = scratch / (std::string(name) + ".bgrx");
            xtest::run_program({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", (folder / name).string(), "-f", "rawvideo",
                                "-pix_fmt", "bgr0", raw.string()},
                               60s);
            std::ifstream in(raw, std::ios::binary);
            std::vector<std::uint8_t> px{std::istreambuf_iterator<char>(in), {}};
            if (px.size() != std::size_t(FW) * FH * 4) break;
            std::string t;
            for (int y = 0; y < FH; y += STEP)
                for (int x = 0; x < FW; x += STEP)
                    for (int k = 2; k >= 0; --k) t.push_back(char(px[(std::size_t(y) * FW + x) * 4 + std::size_t(k)]));
            out.thumbs.push_back(std::move(t));
            out.bgrx.push_back(std::move(px));
        }
        fs::remove_all(scratch);
        return out;
    }();
    return c;
}

std::size_t closest(const char* thumb) {
    std::size_t best = 0;
    double best_error = -1;
    for (std::size_t k = 0; k < corpus().thumbs.size(); ++k) {
        double e = 0;
        const std::string& c = corpus().thumbs[k];
        for (std::size_t i = 0; i < THUMB; ++i) {
            const double d = double(std::uint8_t(thumb[i])) - double(std::uint8_t(c[i]));
            e += d * d;
        }
        if (best_error < 0 || e < best_error) {
            best_error = e;
            best = k;
        }
    }
    return best;
}

struct Figures {
    double median_ms = 0, p90_ms = 0, first_median_ms = 0, last_median_ms = 0;
    double frames_per_s = 0, bytes_per_frame = 0;
    std::size_t changes_seen = 0, changes = 0;
};

// One run: the host in this process on `display`, the controller over TCP or QUIC.
Figures play(bool quic, const std::string& display, const std::string& controller_ns, const std::string& host_address,
             std::string& failure) {
    Figures out;
    xtest::TestWindow window(display, 0, 0, FW, FH);
    window.paint(corpus().bgrx[0]);

    Runtime rt;
    bench::BenchHost host(rt, display, host_address != "127.0.0.1");
    auto& started = host.started;
    const std::string& password = host.password;
    auto promise = std::make_shared<std::promise<void>>();
    auto session = promise->get_future();
    boost::asio::co_spawn(rt.context(), test::accepting_shell(std::move(started.handle.events), started.handle.commands, promise),
                          boost::asio::detached);

    std::vector<std::string> in_ns;
    if (!controller_ns.empty()) in_ns = {"/usr/sbin/ip", "netns", "exec", controller_ns};  // run_program wants an absolute path
    const fs::path thumbs = fs::temp_directory_path() / ("zanur-figures-" + std::to_string(::getpid()) + ".thumbs");
    std::vector<std::string> watch{"--name", "Tech", "--timeout", "30", "--frames", "t", "--watch",
                                   std::to_string(int(PLAY_S) + 6), "--max-frames", "100000", "--thumbs-out", thumbs.string()};
    std::optional<Child> shim;
    std::string connect = host_address + ":" + std::to_string(*started.handle.direct_port);
    if (quic) {
        auto args = in_ns;
        for (std::string a : {std::string(ZANUR_BINARY_DIR "/tests/host/quic_controller_shim"), std::string("--limit"),
                              std::string("120s"), std::string("--addr"),
                              host_address + ":" + std::to_string(started.quic_port.value_or(0))})
            args.push_back(a);
        shim.emplace(args);
        const std::string exporter = shim->value("EXPORTER");
        const std::string session_port = shim->value("SESSION");
        const std::string images_port = shim->value("IMAGES");
        if (exporter.empty() || session_port.empty() || images_port.empty()) {
            failure = "the QUIC shim did not connect";
            return out;
        }
        connect = "127.0.0.1:" + session_port;
        for (std::string a : {std::string("--quic-bind"), exporter, std::string("--quic-images"), "127.0.0.1:" + images_port})
            watch.push_back(a);
    }
    auto args = in_ns;
    for (std::string a : {std::string("/usr/bin/python3"), std::string(ZANUR_SOURCE_DIR "/tests/peers/vexo_controller.py"),
                          std::string("--connect"), connect, std::string("--password"), password})
        args.push_back(a);
    args.insert(args.end(), watch.begin(), watch.end());
    auto report = std::async(std::launch::async, [&] { return xtest::run_program(args, 120s); });
    if (session.wait_for(30s) != std::future_status::ready) {
        failure = "no session";
        return out;
    }
    std::this_thread::sleep_for(2s);  // the first whole picture

    std::vector<std::pair<double, std::size_t>> painted;
    const double start = now_s();
    for (std::size_t i = 1; now_s() - start < PLAY_S; ++i) {
        const std::size_t k = i % corpus().bgrx.size();
        window.paint(corpus().bgrx[k]);
        painted.emplace_back(now_s(), k);
        const double next = start + double(i) * CHANGE_EVERY_S;
        if (next > now_s()) std::this_thread::sleep_for(std::chrono::duration<double>(next - now_s()));
    }
    const double end = now_s();
    const std::string text = report.get();
    boost::system::error_code ec;
    const auto parsed = json::parse(text, ec);
    if (ec || !parsed.is_object() || !parsed.as_object().contains("frames")) {
        failure = "controller: " + text.substr(0, 300);
        return out;
    }
    std::ifstream in(thumbs, std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    fs::remove(thumbs);
    const auto& frames = parsed.as_object().at("frames").as_array();
    std::vector<std::pair<double, std::size_t>> seen;  // decoded at, corpus frame shown
    double bytes = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < frames.size() && (i + 1) * THUMB <= all.size(); ++i) {
        const double t = frames[i].at("decoded").to_number<double>();
        if (t < start || t > end) continue;
        ++counted;
        bytes += frames[i].at("bytes").to_number<double>();
        seen.emplace_back(t, closest(all.data() + i * THUMB));
    }
    // A change counts when a frame shows it before the same picture is painted again.
    const double cycle = CHANGE_EVERY_S * double(corpus().bgrx.size());
    std::vector<double> all_ms, first_ms, last_ms;
    for (const auto& [at, k] : painted) {
        for (const auto& [t, shown] : seen) {
            if (t <= at || t - at >= cycle) continue;
            if (shown != k) continue;
            const double ms = (t - at) * 1000.0;
            all_ms.push_back(ms);
            if (at - start < 10) first_ms.push_back(ms);
            if (end - at < 10) last_ms.push_back(ms);
            break;
        }
    }
    out.changes = painted.size();
    out.changes_seen = all_ms.size();
    out.median_ms = quantile(all_ms, 0.5);
    out.p90_ms = quantile(all_ms, 0.9);
    out.first_median_ms = quantile(first_ms, 0.5);
    out.last_median_ms = quantile(last_ms, 0.5);
    out.frames_per_s = double(counted) / (end - start);
    out.bytes_per_frame = counted ? bytes / double(counted) : 0;
    return out;
}

void scroll_figures(benchmark::State& state, bool quic, int path) {
    if (corpus().bgrx.size() < 2) {
        state.SkipWithError("no scroll sequence in tests/corpus");
        return;
    }
    std::optional<ShapedPath> shaped;
    if (path > 0) {
        shaped.emplace(path == 2 ? 0.01 : 0.0);
        if (!shaped->ok()) {
            state.SkipWithError("no shaped path (needs root)");
            return;
        }
    }
    Figures f;
    std::string failure;
    for (auto _ : state) {
        xtest::Xvfb server(FW, FH);
        if (!server.ok()) {
            state.SkipWithError("no Xvfb");
            return;
        }
        f = play(quic, server.display(), shaped ? shaped->controller_ns : "", shaped ? shaped->host_address : "127.0.0.1",
                 failure);
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["median_ms"] = f.median_ms;
    state.counters["p90_ms"] = f.p90_ms;
    state.counters["first10s_median_ms"] = f.first_median_ms;
    state.counters["last10s_median_ms"] = f.last_median_ms;
    state.counters["frames_per_s"] = f.frames_per_s;
    state.counters["bytes_per_frame"] = f.bytes_per_frame;
    state.counters["changes_seen"] = double(f.changes_seen);
    state.counters["changes"] = double(f.changes);
    if (shaped) {
        boost::system::error_code ec;
        const auto counts = json::parse(shaped->stop(), ec);
        if (!ec && counts.is_object() && counts.as_object().contains("to_controller")) {
            const auto& way = counts.as_object().at("to_controller").as_object();
            state.counters["queue_drops"] = way.at("queue_full").to_number<double>();
            if (const auto* wait = way.if_contains("queue_wait_ms"))
                state.counters["queue_wait_median_ms"] = wait->as_object().at("median").to_number<double>();
        }
    }
}

BENCHMARK_CAPTURE(scroll_figures, tcp_loopback, false, 0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scroll_figures, quic_loopback, true, 0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scroll_figures, tcp_shaped, false, 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scroll_figures, quic_shaped, true, 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scroll_figures, tcp_shaped_lossy, false, 2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(scroll_figures, quic_shaped_lossy, true, 2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zanur
