// What a WebSocket waiting in the engine's line costs the host while it is looked at: the line
// asks each waiting client whether it has left every 25 ms, and a client may leave bytes unread
// behind its hello (tiny frames that fill the look's whole reach). Each case times one look at
// one client with that many one-byte frames waiting unread; "core_at_512" is what 512 such
// waiting clients cost at 40 looks a second each (1.0: a whole core). The first case (nothing
// unread, a silent client) is the reference: the others should stay within a few times it.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/web/client_frames.hpp"

namespace {

constexpr double looks_a_second_at_512 = 512 * 40;

// A masked binary frame of one byte, as a client sends it.
std::string tiny_frame() { return std::string{'\x82', '\x81', '\x01', '\x02', '\x03', '\x04', static_cast<char>('x' ^ 1)}; }

void BM_LookAtAWaitingClient(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::string unread;
    for (std::int64_t i = 0; i < state.range(0); ++i) unread += tiny_frame();
    if (!unread.empty() && ::send(ends[1], unread.data(), unread.size(), 0) != static_cast<ssize_t>(unread.size())) {
        state.SkipWithError("send");
        return;
    }
    zanur::host::web::ClientFrames frames(ends[0]);
    for (auto _ : state) benchmark::DoNotOptimize(frames.client_left());
    state.counters["unread_bytes"] = static_cast<double>(unread.size());
    // Seconds a look times looks a second: the share of a core.
    state.counters["core_at_512"] = benchmark::Counter(static_cast<double>(state.iterations()) / looks_a_second_at_512,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    frames.closing();
    ::close(ends[0]);
    ::close(ends[1]);
}
BENCHMARK(BM_LookAtAWaitingClient)->Arg(0)->Arg(1)->Arg(100)->Arg(1170)->Unit(benchmark::kMicrosecond);

}  // namespace
