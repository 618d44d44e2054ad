// Many short sessions over the direct QUIC endpoint, to catch sessions that stall: the Python
// controller watches tiles for a few seconds through the quic-go shim, every other session with
// the QUIC image stream bound, several at a time, while a window on a private Xvfb changes every
// 33 ms. A session stalls when its streams stop moving; the host then ends it for inactivity
// although the controller kept sending. Each controller sends a probe every second besides its
// frame acknowledgements: on a shared slow path the first image of the noisy screen can take
// longer than the host's inactivity timeout, and a controller waiting for it in silence would
// rightly be ended. So every inactivity end counted is a stall. Counters: sessions run, those
// the host ended for inactivity (counted from the host's own end-of-session log line: the
// engine's session-ended event describes the shared session, not each connection, and a cut
// connection does not end it), the goodbye codes the controllers received, those that failed
// otherwise, those refused because another request was waiting for its answer (the sessions race
// each other), and the sessions per second.
// On loopback, and on bench/link_emulator.py's path (10 Mbit/s, 40 ms round trip, `shaped_lossy`
// with 1 % loss each way; needs root).
//
//   build/bench/quic_session_loop_bench --benchmark_filter=loopback
//   ZANUR_LOOP_SESSIONS=300 ZANUR_LOOP_PARALLEL=4 ZANUR_LOOP_WATCH=3 (the defaults; the last is
//   each session's watch in seconds)
//
// Each failed session is described on standard error (the controller's report, the shim's last
// lines) next to the host's own log lines. ZANUR_LOOP_QLOG=<folder> has each shim write its
// connection's qlog trace there (session-<index>.qlog).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include "host_bench_support.hpp"
#include "common/log.hpp"
#include "host/engine_fixture.hpp"
#include "platform/backend.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
namespace ev = host::core::event;

constexpr int W = 1280, H = 720;

int from_environment(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

// The host's person: lets every request in (the first as the controller, the others as viewers
// joining its session).
boost::asio::awaitable<void> accepting_shell(host::core::EventReceiver events, host::core::CommandSender commands) {
    for (;;) {
        auto e = co_await events.recv();
        if (!e) co_return;
        if (std::holds_alternative<ev::AccessRequest>(*e)) {
            (void)host::core::send_command(commands, host::core::command::Accept{access::PermissionSet::all()});
        } else if (std::holds_alternative<ev::JoinRequest>(*e)) {
            (void)host::core::send_command(commands, host::core::command::AnswerJoin{host::core::JoinDecision::View});
        }
    }
}

// Standard error, passed through a pipe for as long as this lives: every line goes on to the
// real standard error, and the lines that contain `needle` are counted. The host writes one
// line per connection it ends, so this counts connections, whatever became of the shared
// session they belonged to.
class StderrLineCounter {
public:
    explicit StderrLineCounter(std::string needle) : needle_(std::move(needle)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0 || ::dup2(fds[1], 2) < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        ::close(fds[1]);
        read_end_ = fds[0];
        reader_ = std::thread([this] { pass_on(); });
    }
    ~StderrLineCounter() {
        (void)finish();
        if (read_end_ >= 0) ::close(read_end_);
        if (saved_ >= 0) ::close(saved_);
    }
    StderrLineCounter(const StderrLineCounter&) = delete;
    StderrLineCounter& operator=(const StderrLineCounter&) = delete;

    bool ok() const { return read_end_ >= 0; }
    // Gives standard error back once what was written has been read; the lines counted.
    int finish() {
        if (reader_.joinable()) {
            ::dup2(saved_, 2);
            stop_ = true;
            reader_.join();
        }
        return count_;
    }

private:
    // Children started meanwhile hold the pipe's write end too, so the end of the input is not
    // awaited: the reader stops once it was told to and nothing is left to read.
    void pass_on() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            pollfd p{read_end_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready <= 0) {
                if (stop_) break;
                continue;
            }
            const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
            if (n <= 0) break;
            (void)!::write(saved_, buffer, std::size_t(n));
            pending.append(buffer, std::size_t(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                if (std::string_view(pending).substr(0, end).find(needle_) != std::string_view::npos) ++count_;
                pending.erase(0, end + 1);
            }
        }
    }

    std::string needle_;
    int saved_ = -1;
    int read_end_ = -1;
    std::atomic<bool> stop_{false};
    int count_ = 0;  // the reader's own until it is joined
    std::thread reader_;
};

// What the host writes when it ends a connection whose controller went silent.
constexpr const char* INACTIVITY_END = "inactivité : plus rien reçu du contrôleur";

struct Outcome {
    bool ok = false;
    bool busy = false;  // refused because another request was waiting for the person's answer
    std::optional<int> goodbye;  // the code of the host's goodbye, when one reached the controller
    std::string text;   // what went wrong
};

// One session through a fresh shim; ok when the controller decoded frames and ended cleanly.
Outcome one_session(int index, int watch_s, std::uint16_t quic_port, const std::string& password,
                    const std::string& host_address, const std::string& controller_ns, const std::string& qlog_dir) {
    std::vector<std::string> in_ns;
    if (!controller_ns.empty()) in_ns = {"/usr/sbin/ip", "netns", "exec", controller_ns};
    auto shim_args = in_ns;
    for (std::string a : {std::string(ZANUR_BINARY_DIR "/tests/host/quic_controller_shim"), std::string("--limit"),
                          std::to_string(watch_s + 45) + "s", std::string("--addr"), host_address + ":" + std::to_string(quic_port)})
        shim_args.push_back(a);
    if (!qlog_dir.empty()) {
        shim_args.push_back("--qlog");
        shim_args.push_back(qlog_dir + "/session-" + std::to_string(index) + ".qlog");
    }
    bench::Child shim(shim_args);
    const std::string exporter = shim.value("EXPORTER");
    const std::string session_port = shim.value("SESSION");
    const std::string images_port = shim.value("IMAGES");
    if (exporter.empty() || session_port.empty() || images_port.empty()) return {false, false, std::nullopt, "the shim did not connect"};
    const bool bind = index % 2 == 0;
    auto args = in_ns;
    for (std::string a : {std::string("/usr/bin/python3"), std::string(ZANUR_SOURCE_DIR "/tests/peers/vexo_controller.py"),
                          std::string("--connect"), "127.0.0.1:" + session_port, std::string("--password"), password,
                          std::string("--name"), "Loop" + std::to_string(index), std::string("--timeout"),
                          std::string("25"), std::string("--frames"), std::string("t"), std::string("--watch"),
                          std::to_string(watch_s), std::string("--ping-every"), std::string("1")})
        args.push_back(a);
    if (bind)
        for (std::string a : {std::string("--quic-bind"), exporter, std::string("--quic-images"), "127.0.0.1:" + images_port})
            args.push_back(a);
    const auto started = std::chrono::steady_clock::now();
    const std::string text = xtest::run_program(args, std::chrono::seconds(watch_s + 60));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string closed = shim.value("CLOSED");
    const std::string bytes4 = shim.value("BYTES4");
    const std::string bytes6 = shim.value("BYTES6");
    const std::string where = "session " + std::to_string(index) + (bind ? " (bound)" : " (unbound)") + " after " +
                              std::to_string(seconds) + " s: closed " + closed + ", image stream " + bytes4 +
                              " B, session stream sent/received " + bytes6 + " B; controller: " + text.substr(0, 600);
    boost::system::error_code ec;
    const auto parsed = json::parse(text, ec);
    if (ec || !parsed.is_object()) return {false, false, std::nullopt, where};
    const json::object& r = parsed.as_object();
    std::optional<int> goodbye;
    if (const auto* g = r.if_contains("goodbye"); g && g->is_int64()) goodbye = int(g->as_int64());
    const auto* outcome = r.if_contains("outcome");
    const auto* reason = r.if_contains("reason");
    if (outcome && outcome->is_string() && outcome->as_string() == "refused" && reason && reason->is_int64() &&
        reason->as_int64() == 5)
        return {false, true, goodbye, where};
    if (r.contains("error") || !r.contains("frames") || r.at("frames").as_array().empty())
        return {false, false, goodbye, where};
    return {true, false, goodbye, where};
}

void session_loop(benchmark::State& state, int path) {
    const int sessions = from_environment("ZANUR_LOOP_SESSIONS", 300);
    const int parallel = from_environment("ZANUR_LOOP_PARALLEL", 4);
    const int watch_s = from_environment("ZANUR_LOOP_WATCH", 3);
    const char* qlog = std::getenv("ZANUR_LOOP_QLOG");
    const std::string qlog_dir = qlog ? qlog : "";
    std::optional<bench::ShapedPath> shaped;
    if (path > 0) {
        shaped.emplace(path == 2 ? 0.01 : 0.0);
        if (!shaped->ok()) {
            state.SkipWithError("no shaped path (needs root)");
            return;
        }
    }
    const std::string host_address = shaped ? shaped->host_address : "127.0.0.1";
    int failed = 0, busy = 0;
    double rate = 0;
    StderrLineCounter inactivity_ends(INACTIVITY_END);
    if (!inactivity_ends.ok()) {
        state.SkipWithError("standard error cannot be read back");
        return;
    }
    std::mutex goodbye_mutex;
    std::map<int, int> goodbyes;  // by code
    for (auto _ : state) {
        xtest::Xvfb server(W, H);
        if (!server.ok()) {
            state.SkipWithError("no Xvfb");
            return;
        }
        Runtime rt;
        // A session holds its place among its address's connections until its task has wound
        // up, a little after its controller saw the end; a worker's next session can come
        // before that. With the host's limit (four an address) and four workers, that session
        // was refused without a word: its QUIC connection closed with code 0 before any stream.
        bench::BenchHost host(rt, server.display(), shaped.has_value(), std::uint64_t(2 * parallel));
        auto& started = host.started;
        const std::string& password = host.password;
        boost::asio::co_spawn(rt.context(), accepting_shell(std::move(started.handle.events), started.handle.commands),
                              boost::asio::detached);

        // The screen keeps changing, so that frames keep coming.
        std::atomic<bool> painting{true};
        std::thread painter([&] {
            xtest::TestWindow window(server.display(), 0, 0, W, H);
            // Noise with a moving band: the tiles compress poorly and most of them change.
            std::vector<std::uint8_t> pixels(std::size_t(W) * H * 4);
            std::uint32_t seed = 1;
            for (std::size_t frame = 0; painting; ++frame) {
                for (std::size_t i = 0; i < pixels.size(); ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    pixels[i] = std::uint8_t((seed >> 24) / 4 + (i / 4 / W + frame * 8) % 192);
                }
                window.paint(pixels);
                std::this_thread::sleep_for(33ms);
            }
        });

        std::atomic<int> next{0}, bad{0}, refused_busy{0};
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < parallel; ++w)
            workers.emplace_back([&] {
                for (int i = next++; i < sessions; i = next++) {
                    const Outcome o = one_session(i, watch_s, started.quic_port.value_or(0), password, host_address,
                                                  shaped ? shaped->controller_ns : "", qlog_dir);
                    if (o.goodbye) {
                        std::lock_guard g(goodbye_mutex);
                        ++goodbyes[*o.goodbye];
                    }
                    if (o.busy) {
                        ++refused_busy;
                    } else if (!o.ok) {
                        ++bad;
                        log::labelled_line("boucle", "ÉCHEC " + o.text);
                    }
                }
            });
        for (auto& t : workers) t.join();
        rate = double(sessions) / std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        painting = false;
        painter.join();
        failed = bad;
        busy = refused_busy;
    }
    state.counters["sessions"] = sessions;
    state.counters["ended_inactive"] = inactivity_ends.finish();
    for (const auto& [code, n] : goodbyes) state.counters["goodbye_" + std::to_string(code)] = n;
    state.counters["failed"] = failed;
    state.counters["refused_busy"] = busy;
    state.counters["sessions_per_s"] = rate;
}

BENCHMARK_CAPTURE(session_loop, loopback, 0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(session_loop, shaped, 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(session_loop, shaped_lossy, 2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zanur
