// Load on the local web server: 32 keep-alive connections over loopback ask for a small file
// as fast as they can for a few seconds; the figure is responses per second. Afterwards every
// connection place must have been given back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/runtime.hpp"
#include "host/net/listen.hpp"
#include "host/web/server.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads one response (head and its content-length body) from the stream; false on failure.
bool read_response(asio::ip::tcp::socket& s, std::string& pending) {
    std::array<char, 8192> buf{};
    boost::system::error_code ec;
    for (;;) {
        const auto end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto at = pending.find("content-length: ");
            if (at == std::string::npos || at > end) return false;
            const auto length = std::stoul(pending.substr(at + 16));
            if (pending.size() >= end + 4 + length) {
                pending.erase(0, end + 4 + length);
                return true;
            }
        }
        const auto n = s.read_some(asio::buffer(buf), ec);
        if (ec) return false;
        pending.append(buf.data(), n);
    }
}

void BM_WebServerKeepAliveLoad(benchmark::State& state) {
    const auto root = fs::temp_directory_path() / ("zanur-web-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "index.html") << "<html></html>";
    std::ofstream(root / "style.css") << std::string(1024, 'c');

    constexpr int connections = 32;
    const auto duration = 3s;
    std::uint64_t total = 0;
    std::uint64_t leaked = 0;
    for (auto _ : state) {
        zanur::Runtime runtime;
        auto [tx, rx] = zanur::mpsc<zanur::host::net::IncomingConnection>::unbounded();
        zanur::host::net::ListenSettings settings;
        settings.port = 0;
        settings.loopback_only = true;
        settings.web_root = root;
        settings.web_handler = zanur::host::web::connection_handler({}, {});
        auto started = zanur::host::net::start(runtime.context().get_executor(), settings, std::move(tx));
        if (!started) {
            state.SkipWithError("listener did not start");
            break;
        }
        const auto port = started->local_addr.port();
        std::atomic<std::uint64_t> responses{0};
        std::atomic<bool> failed{false};
        const auto end = std::chrono::steady_clock::now() + duration;
        {
            std::vector<std::jthread> clients;
            for (int i = 0; i < connections; ++i)
                clients.emplace_back([&, i] {
                    asio::io_context ctx;
                    asio::ip::tcp::socket s(ctx);
                    boost::system::error_code ec;
                    // One address per connection, as 32 machines would be.
                    s.open(asio::ip::tcp::v4(), ec);
                    s.bind({asio::ip::address_v4(0x7F000001u + static_cast<std::uint32_t>(i)), 0}, ec);
                    s.connect({asio::ip::address_v4::loopback(), port}, ec);
                    if (ec) {
                        failed = true;
                        return;
                    }
                    const std::string request = "GET /style.css HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
                    std::string pending;
                    while (std::chrono::steady_clock::now() < end) {
                        asio::write(s, asio::buffer(request), ec);
                        if (ec || !read_response(s, pending)) {
                            failed = true;
                            return;
                        }
                        ++responses;
                    }
                });
        }
        total += responses.load();
        if (failed) state.SkipWithError("a client failed");
        // Every place is given back once the clients have gone.
        const auto web = started->web;
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        const auto held = [&] {
            return web->places->with([](const auto& p) { return p.holders.size(); }) + web->waiting.load();
        };
        while (held() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
        leaked += held();
        started->task.abort();
        runtime.stop();
    }
    state.counters["responses_per_s"] =
        benchmark::Counter(static_cast<double>(total) / std::chrono::duration<double>(duration).count() /
                           static_cast<double>(state.iterations()));
    state.counters["slots_leaked"] = static_cast<double>(leaked);
    if (leaked) state.SkipWithError("connection places were not given back");
    fs::remove_all(root);
}
BENCHMARK(BM_WebServerKeepAliveLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
