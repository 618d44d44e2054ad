// The QUIC link against a plain TCP socket over loopback, in the same run: bulk throughput
// (16 MiB from the host to the peer on channel 0, paced by the queued count and the writable
// event as the host's writer is) and the round trip of a 64-byte message answered by the peer.
// Ratios: link/TCP of bytes_per_second (throughput) and of the time per round trip; on a busy
// machine the round trips' median (counter p50_us, beside p99_us) is steadier than their mean.
// Each link benchmark runs twice: with both ends in one runtime, whose one link thread then
// does the work of both (encryption, decryption, both sides' acknowledgements), and with the
// peer in a runtime of its own (/apart), as a controller in its own process is; the TCP
// reference always has a thread per end.
// Counters: cpu_us, the whole process's CPU time per iteration (both ends and TCP's two threads
// alike); the host's congestion window and round trips at the end of a bulk run (cwnd_kb,
// srtt_us, minrtt_us); the host's datagrams per round trip (host_datagrams).
// ZANUR_BENCH_ITERATIONS=n fixes the iteration count, so that instruction counts (callgrind)
// of two runs with different counts give the cost of one iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "common/runtime.hpp"
#include "link/asio_udp_socket.hpp"
#include "link/link_connection.hpp"
#include "link/quic_endpoint.hpp"

namespace {

using namespace zanur;
using namespace zanur::link;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t bulk_bytes = 16 * 1024 * 1024;
constexpr std::size_t message_bytes = 65'536;
constexpr std::size_t ping_bytes = 64;

// Times each round trip of a benchmark loop and reports their median and 99th percentile.
class RoundTripTimes {
public:
    void start() { started_ = std::chrono::steady_clock::now(); }
    void stop() { times_.push_back(std::chrono::steady_clock::now() - started_); }
    void report(benchmark::State& state) {
        if (times_.empty()) return;
        std::sort(times_.begin(), times_.end());
        auto us = [&](std::size_t permille) {
            return std::chrono::duration<double, std::micro>(times_[times_.size() * permille / 1000]).count();
        };
        state.counters["p50_us"] = us(500);
        state.counters["p99_us"] = us(990);
    }

private:
    std::chrono::steady_clock::time_point started_;
    std::vector<std::chrono::steady_clock::duration> times_;
};

// The CPU time of the whole process (every thread: both ends, their link threads, the kernel's
// work done in their system calls) per iteration: steadier than the elapsed time on a busy
// machine, where a thread's wait for a core adds to the elapsed time but not to this.
class ProcessCpu {
public:
    ProcessCpu() : started_(now()) {}
    void report(benchmark::State& state) const {
        if (state.iterations() == 0) return;
        state.counters["cpu_us"] = (now() - started_) / 1e3 / static_cast<double>(state.iterations());
    }

private:
    static double now() {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    }
    double started_;
};

void iterations_from_environment(benchmark::internal::Benchmark* b) {
    if (const char* n = std::getenv("ZANUR_BENCH_ITERATIONS")) b->Iterations(std::strtoll(n, nullptr, 10));
}

// Collects a side's data events and counts the bytes of channel 0; notes writable events.
class CountingSink final : public LinkEventSink {
public:
    void on_event(std::vector<std::uint8_t> e) override {
        bool wake = false;
        {
            std::lock_guard g(mutex_);
            if (e.size() > 2 && e[0] == event_kind::data) {
                received_ += e.size() - 2;
                wake = received_ >= wanted_;
            }
            if (e.size() == 2 && e[0] == event_kind::writable) {
                writable_ = true;
                wake = true;
            }
        }
        // Only a waiter whose wait is over is woken: a reader on a TCP socket is not woken per
        // segment either. Outside the lock: the woken writer does not block on it again at once.
        if (wake) cv_.notify_all();
    }
    void wait_for_total(std::size_t n) {
        std::unique_lock lk(mutex_);
        wanted_ = n;
        cv_.wait(lk, [&] { return received_ >= n; });
        received_ -= n;
        wanted_ = SIZE_MAX;
    }
    // Writes like the host's byte sink: at most 64 KiB per message; with 256 KiB or more
    // queued it arms the writable event and waits for it.
    void write(LinkConnection& conn, std::size_t total, const SharedBytes& block) {
        std::size_t sent = 0;
        while (sent < total) {
            {
                std::unique_lock lk(mutex_);
                writable_ = false;
            }
            if (conn.backlog_flag(0) >= 262'144) {
                std::unique_lock lk(mutex_);
                cv_.wait(lk, [&] { return writable_; });
                continue;
            }
            conn.send_on_channel(0, block);
            sent += block->size();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t received_ = 0;
    std::size_t wanted_ = SIZE_MAX;  // what the waiting reader waits for
    bool writable_ = false;
};

// A host (server) and a peer (client) on loopback, both wrapped as link connections; the
// peer's events go to `peer_sink`. `apart`: the peer runs in a runtime (and link thread) of its own.
struct LinkPair {
    LinkPair(std::shared_ptr<LinkEventSink> peer_events, bool apart) {
        if (apart) peer_rt.emplace();
        const UdpEndpoint loopback(asio::ip::address_v4::loopback(), 0);
        auto ex = rt.context().get_executor();
        auto peer_ex = apart ? peer_rt->context().get_executor() : ex;
        server.emplace(*QuicEndpoint::bind_server(ex, loopback, quic_options(1'048'576, true)));
        auto socket = AsioUdpSocket::bind(peer_ex, loopback);
        client.emplace(*QuicEndpoint::make(peer_ex, *socket, false, quic_options(1'048'576, true)));
        const UdpEndpoint target = *server->local_address();
        const QuicEndpoint& c = *client;
        auto connect = [&c, target]() -> asio::awaitable<std::shared_ptr<QuicConnection>> {
            auto r = co_await c.connect(target, std::string(link_server_name));
            co_return r ? *r : nullptr;
        };
        auto conn = asio::co_spawn(peer_ex, connect, asio::use_future).get();
        auto accepted = asio::co_spawn(ex, server->accept(), asio::use_future).get();
        if (!conn || !accepted) std::abort();
        host = LinkConnection::from_quic(ex, open_link(*accepted), std::nullopt, 1'048'576);
        peer = LinkConnection::from_quic(peer_ex, open_link(conn), std::nullopt, 1'048'576);
        host->notify(host_sink);
        peer->notify(std::move(peer_events));
    }
    ~LinkPair() {
        host->close(close_code::normal_close);
        server->close(0, {});
        client->close(0, {});
    }
    Runtime rt;
    std::optional<Runtime> peer_rt;
    std::optional<QuicEndpoint> server, client;
    std::shared_ptr<LinkConnection> host, peer;
    std::shared_ptr<CountingSink> host_sink = std::make_shared<CountingSink>();
};

struct TcpPair {
    TcpPair() : a(io), b(io) {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        a.connect(acceptor.local_endpoint());
        acceptor.accept(b);
        a.set_option(tcp::no_delay(true));
        b.set_option(tcp::no_delay(true));
    }
    asio::io_context io;
    tcp::socket a, b;
};

void BM_LinkThroughput(benchmark::State& state, bool apart) {
    auto peer_sink = std::make_shared<CountingSink>();
    LinkPair pair(peer_sink, apart);
    const auto block = std::make_shared<const Bytes>(message_bytes, 0x42);
    const ProcessCpu cpu;
    for (auto _ : state) {
        pair.host_sink->write(*pair.host, bulk_bytes, block);
        peer_sink->wait_for_total(bulk_bytes);
    }
    cpu.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_bytes));
    const LinkStats st = pair.host->quic_stats();
    state.counters["cwnd_kb"] = static_cast<double>(st.congestion_window) / 1e3;
    state.counters["srtt_us"] = std::chrono::duration<double, std::micro>(st.rtt).count();
    state.counters["minrtt_us"] = std::chrono::duration<double, std::micro>(st.min_rtt).count();
}
BENCHMARK_CAPTURE(BM_LinkThroughput, , false)
    ->Apply(iterations_from_environment)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LinkThroughput, apart, true)
    ->Apply(iterations_from_environment)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The ceiling that packet protection alone puts on the link's throughput: the stream bytes one
// thread can seal (AES-128-GCM and the header's mask, as the link's cipher suite does) in full
// 1,452-byte datagrams, without the transport, the system calls or the other end. /seal_open
// also opens each one, as the single link thread of BM_LinkThroughput/ does for both ends;
// /seal is the sending thread's share when the peer is apart. Its ratio to TCP in the same run
// bounds what any change to the rest of the link can reach.
void BM_PacketProtection(benchmark::State& state, bool open_too) {
    // A short header: flags, a 16-byte connection id and a 2-byte packet number; the mask is
    // made from a sample 4 bytes after the packet number's start.
    constexpr std::size_t datagram = 1452, header = 1 + 16 + 2, tag = 16, payload = datagram - header - tag;
    constexpr std::size_t sample_at = 1 + 16 + 4;
    std::array<std::uint8_t, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    gnutls_datum_t key_datum{key.data(), static_cast<unsigned>(key.size())};
    gnutls_aead_cipher_hd_t aead = nullptr;
    gnutls_cipher_hd_t mask = nullptr;
    if (gnutls_aead_cipher_init(&aead, GNUTLS_CIPHER_AES_128_GCM, &key_datum) != 0 ||
        gnutls_cipher_init(&mask, GNUTLS_CIPHER_AES_128_CBC, &key_datum, nullptr) != 0)
        std::abort();
    Bytes packet(datagram, 0x42), opened(datagram);
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> zero_iv{}, sample_mask{};
    const std::size_t packets = bulk_bytes / payload;
    std::uint64_t number = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < packets; ++i, ++number) {
            std::memcpy(nonce.data() + 4, &number, sizeof number);
            std::size_t sealed = datagram - header;
            if (gnutls_aead_cipher_encrypt(aead, nonce.data(), nonce.size(), packet.data(), header, tag,
                                           packet.data() + header, payload, packet.data() + header, &sealed) != 0)
                std::abort();
            gnutls_cipher_set_iv(mask, zero_iv.data(), zero_iv.size());
            gnutls_cipher_encrypt2(mask, packet.data() + sample_at, 16, sample_mask.data(), 16);
            if (!open_too) continue;
            // The next packet seals this one's ciphertext in place: the cost does not depend on it.
            std::size_t plain = payload;
            gnutls_cipher_set_iv(mask, zero_iv.data(), zero_iv.size());
            gnutls_cipher_encrypt2(mask, packet.data() + sample_at, 16, sample_mask.data(), 16);
            if (gnutls_aead_cipher_decrypt(aead, nonce.data(), nonce.size(), packet.data(), header, tag,
                                           packet.data() + header, sealed, opened.data(), &plain) != 0)
                std::abort();
        }
        benchmark::DoNotOptimize(sample_mask);
    }
    gnutls_cipher_deinit(mask);
    gnutls_aead_cipher_deinit(aead);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packets * payload));
}
BENCHMARK_CAPTURE(BM_PacketProtection, seal, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PacketProtection, seal_open, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpThroughput(benchmark::State& state) {
    TcpPair pair;
    const Bytes block(message_bytes, 0x42);
    const ProcessCpu cpu;
    for (auto _ : state) {
        std::thread reader([&] {
            Bytes in(message_bytes);
            std::size_t got = 0;
            while (got < bulk_bytes) got += pair.b.read_some(asio::buffer(in));
        });
        for (std::size_t sent = 0; sent < bulk_bytes; sent += block.size()) asio::write(pair.a, asio::buffer(block));
        reader.join();
    }
    cpu.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_bytes));
}
BENCHMARK(BM_TcpThroughput)->Apply(iterations_from_environment)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer answers every message of the host with one of the same size.
class EchoSink final : public LinkEventSink {
public:
    void on_event(std::vector<std::uint8_t> e) override {
        if (e.size() <= 2 || e[0] != event_kind::data) return;
        std::size_t n = e.size() - 2;
        std::lock_guard g(mutex_);
        pending_ += n;
        while (pending_ >= ping_bytes) {
            pending_ -= ping_bytes;
            if (auto c = conn_.lock()) c->send_on_channel(0, std::make_shared<const Bytes>(ping_bytes, 0x50));
        }
    }
    std::weak_ptr<LinkConnection> conn_;

private:
    std::mutex mutex_;
    std::size_t pending_ = 0;
};

void BM_LinkRoundTrip(benchmark::State& state, bool apart) {
    auto echo = std::make_shared<EchoSink>();
    LinkPair pair(echo, apart);
    echo->conn_ = pair.peer;
    const auto ping = std::make_shared<const Bytes>(ping_bytes, 0x51);
    RoundTripTimes times;
    const ProcessCpu cpu;
    const auto sent_before = pair.host->quic_stats().packets_sent;
    for (auto _ : state) {
        times.start();
        pair.host->send_on_channel(0, ping);
        pair.host_sink->wait_for_total(ping_bytes);
        times.stop();
    }
    cpu.report(state);
    times.report(state);
    // The host's datagrams per round trip: the ping, and any acknowledgement sent on its own.
    state.counters["host_datagrams"] = benchmark::Counter(
        static_cast<double>(pair.host->quic_stats().packets_sent - sent_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_LinkRoundTrip, , false)
    ->Apply(iterations_from_environment)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LinkRoundTrip, apart, true)
    ->Apply(iterations_from_environment)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_TcpRoundTrip(benchmark::State& state) {
    TcpPair pair;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        Bytes in(ping_bytes);
        boost::system::error_code ec;
        while (!stop) {
            asio::read(pair.b, asio::buffer(in), ec);
            if (ec) return;
            asio::write(pair.b, asio::buffer(in), ec);
        }
    });
    Bytes out(ping_bytes, 0x51), in(ping_bytes);
    RoundTripTimes times;
    const ProcessCpu cpu;
    for (auto _ : state) {
        times.start();
        asio::write(pair.a, asio::buffer(out));
        asio::read(pair.a, asio::buffer(in));
        times.stop();
    }
    cpu.report(state);
    times.report(state);
    stop = true;
    pair.a.shutdown(tcp::socket::shutdown_both);
    echo.join();
}
BENCHMARK(BM_TcpRoundTrip)->Apply(iterations_from_environment)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
