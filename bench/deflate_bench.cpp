// Deflate candidates on the tile streams of the corpus screens: zlib, libdeflate and ISA-L's
// igzip, level by level, on what the tile path really feeds deflate (a key frame's stream with
// its atlas cells, and the lossless refinement of every tile). Counters: compressed bytes and
// the ratio to zlib's bytes at the same level, measured in the same run.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <map>
#include <string>

#include "corpus_png.hpp"
#include "codec/tile_stream.hpp"

namespace {

using zanur::bench::CorpusImage;
using namespace zanur::codec;

const char* const screens[] = {"terminal.png", "webpage.png", "photo.png", "scroll/f07.png"};

// The bytes a tile message deflates: written at level 0 (stored blocks) and inflated back.
std::vector<std::uint8_t> tile_stream_of(const CorpusImage& img, bool refine) {
    const TileGrid g = TileGrid::of(img.width, img.height);
    std::vector<DirtyTile> tiles;
    for (std::uint64_t i = 0; i < g.count(); ++i)
        tiles.push_back(DirtyTile{img.rgba, i, g.frame_offset(i), std::uint64_t{img.width} * 4, std::uint8_t{refine}});
    TileOptions o;
    o.jpeg_quality = 80;
    auto msg = tile_stream_write(tiles, img.width, img.height, o, 0);
    if (!msg) return {};
    const std::size_t zlen = std::size_t{msg->bytes[0]} << 24 | std::size_t{msg->bytes[1]} << 16 |
                             std::size_t{msg->bytes[2]} << 8 | msg->bytes[3];
    std::vector<std::uint8_t> raw(img.rgba.size() * 2);
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, msg->bytes.data() + 4, zlen) != Z_OK) return {};
    raw.resize(n);
    return raw;
}

const std::vector<std::uint8_t>& input(int screen, bool refine) {
    static std::map<std::pair<int, bool>, std::vector<std::uint8_t>> cache;
    auto key = std::make_pair(screen, refine);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, tile_stream_of(zanur::bench::load_corpus_png(screens[screen]), refine)).first;
    return it->second;
}

std::size_t zlib_bytes(const std::vector<std::uint8_t>& in, int level, std::vector<std::uint8_t>& out) {
    uLongf n = out.size();
    compress2(out.data(), &n, in.data(), in.size(), level);
    return n;
}

std::size_t libdeflate_bytes(const std::vector<std::uint8_t>& in, int level, std::vector<std::uint8_t>& out) {
    static std::map<int, libdeflate_compressor*> c;
    auto& comp = c[level];
    if (!comp) comp = libdeflate_alloc_compressor(level);
    return libdeflate_zlib_compress(comp, in.data(), in.size(), out.data(), out.size());
}

std::size_t igzip_bytes(const std::vector<std::uint8_t>& in, int level, std::vector<std::uint8_t>& out) {
    static std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL3_DEFAULT);
    isal_zstream s;
    isal_deflate_init(&s);
    s.level = static_cast<std::uint32_t>(level);
    s.level_buf = level_buf.data();
    s.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
    s.gzip_flag = IGZIP_ZLIB;
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    s.next_in = const_cast<std::uint8_t*>(in.data());
    s.avail_in = static_cast<std::uint32_t>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_deflate(&s) != COMP_OK) return 0;
    return s.total_out;
}

template <std::size_t (*F)(const std::vector<std::uint8_t>&, int, std::vector<std::uint8_t>&)>
void run(benchmark::State& state) {
    const int screen = static_cast<int>(state.range(0));
    const bool refine = state.range(1) != 0;
    const int level = static_cast<int>(state.range(2));
    const auto& in = input(screen, refine);
    if (in.empty()) return state.SkipWithError("corpus missing");
    std::vector<std::uint8_t> out(in.size() + in.size() / 8 + 4096);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = F(in, level, out);
        benchmark::DoNotOptimize(out.data());
    }
    const std::size_t reference = zlib_bytes(in, level, out);
    state.SetLabel(std::string(screens[screen]) + (refine ? " refine" : " key"));
    state.counters["bytes"] = double(bytes);
    state.counters["vs_zlib"] = double(bytes) / double(reference);
    state.counters["MB/s"] = benchmark::Counter(double(in.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(run<zlib_bytes>)->Name("deflate/zlib")->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}})->Unit(benchmark::kMillisecond);
BENCHMARK(run<libdeflate_bytes>)->Name("deflate/libdeflate")->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}})->Unit(benchmark::kMillisecond);
BENCHMARK(run<igzip_bytes>)->Name("deflate/igzip")->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

}  // namespace
