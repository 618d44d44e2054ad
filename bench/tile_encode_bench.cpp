// The tile paths at 1920×1080 on the corpus screens: a full-screen change and typical partial
// changes (a terminal scrolling, a window moving, typing), through the frame codec's tile path
// (atlas at quality 80) and the tile encoder (lossless messages under budgets).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "corpus_png.hpp"
#include "codec/frame_codec.hpp"
#include "codec/tile_encoder.hpp"

namespace {

using zanur::bench::CorpusImage;
using namespace zanur::codec;

const CorpusImage& corpus(const std::string& name) {
    static std::map<std::string, CorpusImage> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, zanur::bench::load_corpus_png(name)).first;
    return it->second;
}

const char* const screens[] = {"terminal.png", "webpage.png", "photo.png"};

FrameRequest request(const CorpusImage& img, std::uint32_t id) {
    FrameRequest r;
    r.pixels = img.rgba;
    r.width = img.width;
    r.height = img.height;
    r.frame_id = id;
    r.zlib_level = 4;  // as the host's image jobs
    return r;
}

TileOptions options() {
    TileOptions o;
    o.refine_delay = 400'000;
    o.jpeg_quality = 80;
    o.allow_16bit = 0;
    return o;
}

// Every tile of the screen changed: a key frame.
void full_frame(benchmark::State& state) {
    const CorpusImage& img = corpus(screens[state.range(0)]);
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    std::size_t bytes = 0;
    for (auto _ : state) {
        FrameCodecState st;
        FrameRequest r = request(img, 1);
        r.zlib_level = static_cast<std::uint32_t>(state.range(1));
        auto f = frame_encode(st, r, options(), 0);
        bytes = f->size();
        benchmark::DoNotOptimize(f->message.data());
    }
    state.SetLabel(std::string(screens[state.range(0)]) + " level " + std::to_string(state.range(1)));
    state.counters["bytes"] = double(bytes);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Alternates between two frames so that every request is a delta of their differences.
void alternate(benchmark::State& state, const CorpusImage& a, const CorpusImage& b) {
    FrameCodecState st;
    (void)frame_encode(st, request(a, 0), options(), 0);
    std::uint32_t id = 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto f = frame_encode(st, request(id % 2 ? b : a, id), options(), 0);
        bytes = f->size();
        ++id;
        benchmark::DoNotOptimize(f->message.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Every tile changes between two different screens, with the display's state kept: a full-screen
// change in the steady state of a session (the first key frame also pays for fresh buffers).
void full_change(benchmark::State& state) {
    const CorpusImage &a = corpus("webpage.png"), &b = corpus("terminal.png");
    if (a.rgba.empty() || b.rgba.empty()) return state.SkipWithError("corpus missing");
    alternate(state, a, b);
}

void scrolling(benchmark::State& state) {
    const CorpusImage &a = corpus("scroll/f00.png"), &b = corpus("scroll/f01.png");
    if (a.rgba.empty()) return state.SkipWithError("corpus missing");
    alternate(state, a, b);
}

// A 640×400 window of terminal content over the web page, 24 pixels further right.
void moving_window(benchmark::State& state) {
    const CorpusImage& page = corpus("webpage.png");
    const CorpusImage& term = corpus("terminal.png");
    if (page.rgba.empty() || term.rgba.empty()) return state.SkipWithError("corpus missing");
    auto place = [&](std::uint32_t x0) {
        CorpusImage f = page;
        for (std::uint32_t y = 0; y < 400; ++y)
            std::memcpy(&f.rgba[((300 + y) * std::size_t{f.width} + x0) * 4], &term.rgba[y * std::size_t{term.width} * 4],
                        640 * 4);
        return f;
    };
    static const CorpusImage a = place(500), b = place(524);
    alternate(state, a, b);
}

// One glyph-sized change (8×16) in the terminal.
void typing(benchmark::State& state) {
    const CorpusImage& term = corpus("terminal.png");
    if (term.rgba.empty()) return state.SkipWithError("corpus missing");
    static const CorpusImage b = [&] {
        CorpusImage f = term;
        for (std::uint32_t y = 500; y < 516; ++y)
            for (std::uint32_t x = 700; x < 708; ++x) f.rgba[(y * std::size_t{f.width} + x) * 4] ^= 0x80;
        return f;
    }();
    alternate(state, term, b);
}

// The tile encoder (lossless, no atlas) over every tile, with the budgets of one burst
// (64 KiB total and per message) and with budgets large enough for the whole screen.
void encoder_full(benchmark::State& state) {
    const CorpusImage& img = corpus(screens[state.range(0)]);
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    const TileGrid g = TileGrid::of(img.width, img.height);
    std::vector<DirtyTile> tiles;
    for (std::uint64_t i = 0; i < g.count(); ++i)
        tiles.push_back(DirtyTile{img.rgba, i, g.frame_offset(i), std::uint64_t{img.width} * 4, 1});
    const std::uint64_t budget = state.range(1) ? 65'536 : 64ull << 20;
    std::size_t messages = 0, deferred = 0;
    for (auto _ : state) {
        auto b = encode_tiles(tiles, img.width, img.height, budget, budget);
        messages = b->messages.size();
        deferred = b->deferred.size();
        benchmark::DoNotOptimize(b->messages.data());
    }
    state.SetLabel(std::string(screens[state.range(0)]) + (state.range(1) ? " burst budget" : " unlimited"));
    state.counters["messages"] = double(messages);
    state.counters["deferred"] = double(deferred);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// At the host's level and at level 6, the reference of the same run.
BENCHMARK(full_frame)
    ->Name("tiles/full_screen_key_frame_q80")
    ->ArgsProduct({{0, 1, 2}, {4, 6}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(full_change)->Name("tiles/full_screen_change_webpage_terminal_q80")->Unit(benchmark::kMillisecond);
BENCHMARK(scrolling)->Name("tiles/delta_terminal_scroll")->Unit(benchmark::kMillisecond);
BENCHMARK(moving_window)->Name("tiles/delta_moving_window")->Unit(benchmark::kMillisecond);
BENCHMARK(typing)->Name("tiles/delta_typing")->Unit(benchmark::kMillisecond);
BENCHMARK(encoder_full)
    ->Name("tiles/encoder_full_screen")
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
