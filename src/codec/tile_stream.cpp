#include "codec/tile_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/jpeg_encoder.hpp"
#include "codec/large_block.hpp"
#include "codec/zlib_compress.hpp"
#include "common/memory_release.hpp"

namespace zanur::codec {
namespace {

inline std::uint32_t load_pixel(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Colours compare as the little-endian word of their four bytes; on a little-endian host that is
// the word as loaded.
static_assert(std::endian::native == std::endian::little, "pixel words are read as little-endian");

// Writes the solid or palette record for the palette in `s` (colours taken unmasked from their
// first occurrence); returns the new end.
std::uint8_t* write_palette_record(std::uint8_t* out, const TileScratch& s, const DirtyTile& tile, std::uint32_t w,
                                   std::uint32_t h) {
    const std::uint8_t* px = tile.pixels.data();
    if (s.colours == 1) {
        *out++ = static_cast<std::uint8_t>(TileMode::Solid);
        std::memcpy(out, px + s.first_offset[0], 4);
        return out + 4;
    }
    *out++ = static_cast<std::uint8_t>(TileMode::Palette);
    *out++ = static_cast<std::uint8_t>(s.colours);
    for (std::uint32_t i = 0; i < s.colours; ++i, out += 4) std::memcpy(out, px + s.first_offset[i], 4);
    const unsigned bits = s.colours <= 2 ? 1 : s.colours <= 4 ? 2 : 4;
    const std::size_t row_bytes = (std::size_t{w} * bits + 7) / 8;
    const std::uint8_t* idx = s.index_map.data();
    for (std::uint32_t y = 0; y < h; ++y, idx += w, out += row_bytes) {
        std::memset(out, 0, row_bytes);
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned bit = x * bits;
            out[bit / 8] |= static_cast<std::uint8_t>(idx[x] << (8 - bits - bit % 8));
        }
    }
    return out;
}

// True when every pixel's four bytes equal those of its (first-occurrence) palette colour.
bool palette_reproduces(const TileScratch& s, const DirtyTile& tile, std::uint32_t w, std::uint32_t h) {
    std::uint32_t colour[16];
    for (std::uint32_t i = 0; i < s.colours; ++i) colour[i] = load_pixel(tile.pixels.data() + s.first_offset[i]);
    const std::uint8_t* row = tile.pixels.data() + tile.offset;
    const std::uint8_t* idx = s.index_map.data();
    for (std::uint32_t y = 0; y < h; ++y, row += tile.stride, idx += w)
        for (std::uint32_t x = 0; x < w; ++x)
            if (load_pixel(row + 4 * x) != colour[idx[x]]) return false;
    return true;
}

std::uint8_t* write_rgb565(std::uint8_t* out, const DirtyTile& tile, std::uint32_t w, std::uint32_t h) {
    *out++ = static_cast<std::uint8_t>(TileMode::Rgb565);
    const std::uint8_t* row = tile.pixels.data() + tile.offset;
    for (std::uint32_t y = 0; y < h; ++y, row += tile.stride)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = row + 4 * x;
            const unsigned v = (unsigned{p[0]} >> 3) << 11 | (unsigned{p[1]} >> 2) << 5 | (unsigned{p[2]} >> 3);
            *out++ = static_cast<std::uint8_t>(v);
            *out++ = static_cast<std::uint8_t>(v >> 8);
        }
    return out;
}

std::uint8_t* write_raw(std::uint8_t* out, const DirtyTile& tile, std::uint32_t w, std::uint32_t h) {
    *out++ = static_cast<std::uint8_t>(TileMode::Raw);
    const std::uint8_t* row = tile.pixels.data() + tile.offset;
    for (std::uint32_t y = 0; y < h; ++y, row += tile.stride, out += 4 * std::size_t{w}) std::memcpy(out, row, 4 * std::size_t{w});
    return out;
}

// Copies a tile into its 64×64 atlas cell, repeating the last column and row into the margin so
// that the JPEG blocks at the tile's edge stay smooth.
void fill_cell(std::uint8_t* cell, std::size_t atlas_stride, const DirtyTile& tile, std::uint32_t w, std::uint32_t h) {
    const std::uint8_t* row = tile.pixels.data() + tile.offset;
    for (std::uint32_t y = 0; y < h; ++y, row += tile.stride) {
        std::uint8_t* dst = cell + y * atlas_stride;
        std::memcpy(dst, row, 4 * std::size_t{w});
        for (std::uint32_t x = w; x < tile_side; ++x) std::memcpy(dst + 4 * x, row + 4 * (w - 1), 4);
    }
    for (std::uint32_t y = h; y < tile_side; ++y)
        std::memcpy(cell + y * atlas_stride, cell + (h - 1) * atlas_stride, 4 * tile_side);
}

// True when fewer than half the tile's pixels continue a run: a picture rather than drawn
// content, coded lossily when the options allow.
bool photographic(TileScratch& scratch, const DirtyTile& tile, std::uint32_t w, std::uint32_t h) {
    const double area = double(w) * double(h);
    return (area - double(tile_run_count(scratch, tile, w, h))) / area < 0.5;
}

}  // namespace

bool tile_palette_scan(TileScratch& s, const DirtyTile& tile, std::uint32_t w, std::uint32_t h, std::uint32_t mask) {
    s.colours = 0;
    const std::uint8_t* row = tile.pixels.data() + tile.offset;
    std::uint8_t* im = s.index_map.data();
    std::uint32_t prev = 0;
    std::uint8_t prev_index = 0;
    bool have_prev = false;
    for (std::uint32_t y = 0; y < h; ++y, row += tile.stride) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = load_pixel(row + 4 * x) & mask;
            if (have_prev && v == prev) {
                *im++ = prev_index;
                continue;
            }
            std::uint32_t i = 0;
            while (i < s.colours && s.palette[i] != v) ++i;
            if (i == s.colours) {
                if (s.colours == 16) return false;
                s.palette[i] = v;
                s.first_offset[i] = tile.offset + std::uint64_t{y} * tile.stride + 4ull * x;
                ++s.colours;
            }
            prev = v;
            prev_index = static_cast<std::uint8_t>(i);
            have_prev = true;
            *im++ = prev_index;
        }
    }
    return true;
}

namespace {

// Pixels of a tile that continue a run: equal to the one on their left or the one above.
std::uint64_t continuing_scalar(const std::uint8_t* row, std::size_t stride, std::uint32_t w, std::uint32_t h) {
    std::uint64_t continuing = 0;
    for (std::uint32_t x = 1; x < w; ++x) continuing += load_pixel(row + 4 * x) == load_pixel(row + 4 * (x - 1));
    for (std::uint32_t y = 1; y < h; ++y) {
        const std::uint8_t* above = row;
        row += stride;
        continuing += load_pixel(row) == load_pixel(above);
        std::uint32_t n = 0;
        for (std::uint32_t x = 1; x < w; ++x) {
            const std::uint32_t v = load_pixel(row + 4 * x);
            n += (v == load_pixel(row + 4 * (x - 1))) | (v == load_pixel(above + 4 * x));
        }
        continuing += n;
    }
    return continuing;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i load8(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Lanes of 32 bits set in `equal`.
__attribute__((target("avx2"))) inline std::uint64_t count(__m256i equal) {
    return static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)))));
}

// The same count, eight pixels at a time.
__attribute__((target("avx2"))) std::uint64_t continuing_avx2(const std::uint8_t* row, std::size_t stride,
                                                             std::uint32_t w, std::uint32_t h) {
    std::uint64_t continuing = 0;
    std::uint32_t x = 1;
    for (; x + 8 <= w; x += 8) continuing += count(_mm256_cmpeq_epi32(load8(row + 4 * x), load8(row + 4 * (x - 1))));
    for (; x < w; ++x) continuing += load_pixel(row + 4 * x) == load_pixel(row + 4 * (x - 1));
    for (std::uint32_t y = 1; y < h; ++y) {
        const std::uint8_t* above = row;
        row += stride;
        continuing += load_pixel(row) == load_pixel(above);
        for (x = 1; x + 8 <= w; x += 8) {
            const __m256i v = load8(row + 4 * x);
            continuing += count(_mm256_or_si256(_mm256_cmpeq_epi32(v, load8(row + 4 * (x - 1))),
                                                _mm256_cmpeq_epi32(v, load8(above + 4 * x))));
        }
        for (; x < w; ++x) {
            const std::uint32_t v = load_pixel(row + 4 * x);
            continuing += (v == load_pixel(row + 4 * (x - 1))) | (v == load_pixel(above + 4 * x));
        }
    }
    return continuing;
}
#endif

using ContinuingFn = std::uint64_t (*)(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t);

ContinuingFn pick_continuing() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return continuing_avx2;
#endif
    return continuing_scalar;
}

const ContinuingFn continuing_pixels = pick_continuing();

}  // namespace

std::uint64_t tile_run_count(TileScratch&, const DirtyTile& tile, std::uint32_t w, std::uint32_t h) {
    return std::uint64_t{w} * h - continuing_pixels(tile.pixels.data() + tile.offset, tile.stride, w, h);
}

Result<void, vexo::VexoError> check_tile(const DirtyTile& tile, const TileGrid& grid, const std::uint64_t* previous) {
    if (tile.index >= grid.count()) return err(vexo::VexoError::protocol("tuile hors image"));
    const std::uint64_t w = grid.tile_width(tile.index), h = grid.tile_height(tile.index);
    const unsigned __int128 needed =
        static_cast<unsigned __int128>(4 * w) + static_cast<unsigned __int128>(tile.stride) * (h - 1) + tile.offset;
    if (tile.stride < 4 * w || tile.pixels.size() < needed) return err(vexo::VexoError::protocol("tuile hors tampon"));
    if (previous && tile.index <= *previous) return err(vexo::VexoError::protocol("tuiles non ordonnées"));
    return {};
}

Result<TileMessage, vexo::VexoError> tile_stream_write(std::span<const DirtyTile> tiles, std::uint32_t width,
                                                 std::uint32_t height, const TileOptions& options,
                                                 std::uint32_t zlib_level, TileWriteBuffers* buffers) {
    const TileGrid grid = TileGrid::of(width, height);
    std::size_t raw_size = grid.bitmap_bytes();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        auto ok = check_tile(tiles[i], grid, i ? &tiles[i - 1].index : nullptr);
        if (!ok) return err(ok.error());
        raw_size += 1 + 4 * std::size_t{grid.tile_width(tiles[i].index)} * grid.tile_height(tiles[i].index);
    }

    TileMessage msg;
    msg.lossy.assign(tiles.size(), 0);
    TileWriteBuffers own;
    TileWriteBuffers& work = buffers ? *buffers : own;
    // The stream never outgrows `raw_size`, so it is given that room at once and never moved. A
    // small stream uses the kept buffer; a large one gets a scratch block of its own for this
    // message (not zero-filled: only the pages its records reach are ever touched).
    std::optional<LargeBlock> large;
    std::uint8_t* stream = nullptr;
    if (raw_size <= kept_stream_bytes) {
        if (work.stream.size() < raw_size) work.stream.resize(raw_size);
        stream = work.stream.data();
    } else {
        large.emplace(raw_size);
        stream = large->data();
    }
    std::fill_n(stream, grid.bitmap_bytes(), 0);
    for (const DirtyTile& tile : tiles) stream[tile.index / 8] |= static_cast<std::uint8_t>(1u << (tile.index % 8));
    std::size_t used = grid.bitmap_bytes();
    std::vector<std::size_t> atlas_tiles;
    TileScratch scratch;

    for (std::size_t i = 0; i < tiles.size(); ++i) {
        std::uint8_t* const begin = stream + used;
        std::uint8_t* out = begin;
        const DirtyTile& tile = tiles[i];
        const std::uint32_t w = grid.tile_width(tile.index), h = grid.tile_height(tile.index);
        if (tile_palette_scan(scratch, tile, w, h, exact_mask)) {
            out = write_palette_record(out, scratch, tile, w, h);
        } else if (options.jpeg_quality != 0 && !tile.exact && photographic(scratch, tile, w, h)) {
            *out++ = static_cast<std::uint8_t>(TileMode::Atlas);
            atlas_tiles.push_back(i);
            msg.lossy[i] = 1;
        } else if (tile.exact || !options.allow_16bit) {
            out = write_raw(out, tile, w, h);
        } else if (tile_palette_scan(scratch, tile, w, h, rounded_mask)) {
            out = write_palette_record(out, scratch, tile, w, h);
            msg.lossy[i] = palette_reproduces(scratch, tile, w, h) ? 0 : 1;
        } else {
            out = write_rgb565(out, tile, w, h);
            msg.lossy[i] = 1;
        }
        used += static_cast<std::size_t>(out - begin);
    }
    // The zlib part waits in a scratch block until the atlas is coded too: the message is then
    // made once at its final size instead of growing (a copy of megabytes) for the atlas.
    LargeBlock packed(zlib_compress_bound(used, zlib_level));
    auto zlen_or = zlib_compress_to({stream, used}, zlib_level, {packed.data(), packed.size()});
    if (!zlen_or) return err(zlen_or.error());
    const std::size_t zlen = *zlen_or;
    large.reset();  // a full screen's stream is megabytes: it is not kept between messages

    std::span<const std::uint8_t> jpeg;  // in the encoder's buffer until this thread's next picture
    if (!atlas_tiles.empty()) {
        const std::uint64_t n = atlas_tiles.size();
        const std::uint64_t cols = std::min<std::uint64_t>(n, 16), rows = (n + 15) / 16;
        if (rows * tile_side > 0xFFFFFFFFull) return err(vexo::VexoError::protocol("atlas trop grand"));
        const std::uint32_t aw = static_cast<std::uint32_t>(cols * tile_side);
        const std::uint32_t ah = static_cast<std::uint32_t>(rows * tile_side);
        // The atlas is made one row of cells at a time, as the encoder takes it: a full screen of
        // lossy tiles never needs the whole atlas in memory.
        const std::size_t astride = std::size_t{aw} * 4;
        JpegBands bands;
        bands.rows = tile_side;
        bands.buffer = &work.atlas;
        bands.fill = [&](std::uint32_t first, std::uint32_t, std::uint8_t* band) {
            const std::uint64_t row = first / tile_side;
            const std::uint64_t begin = row * 16, end = std::min<std::uint64_t>(n, begin + 16);
            for (std::uint64_t k = begin; k < end; ++k) {
                const DirtyTile& tile = tiles[atlas_tiles[k]];
                fill_cell(band + (k % 16) * tile_side * 4, astride, tile, grid.tile_width(tile.index),
                          grid.tile_height(tile.index));
            }
            // The cells after the last tile are black.
            if (const std::uint64_t used = end - begin; used < cols)
                for (std::uint32_t y = 0; y < tile_side; ++y)
                    std::memset(band + y * astride + used * tile_side * 4, 0, (cols - used) * tile_side * 4);
        };
        auto j = jpeg_encode_bands_in_place(aw, ah, options.jpeg_quality, bands);
        if (!j) return err(j.error());
        jpeg = j.value();
        msg.atlas_count = n;
    }

    if (std::uint64_t{zlen} > 0xFFFFFFFFull) return err(vexo::VexoError::protocol("tuiles trop grandes"));
    const std::size_t total = 4 + zlen + jpeg.size();
    msg.bytes.reserve(total);
    // A message of megabytes gets pages of its own, fresh for every message: huge ones cost far
    // less to fault in.
    if (total >= 2 * large_block_min) advise_huge_pages(msg.bytes.data(), total);
    for (int k = 0; k < 4; ++k) msg.bytes.push_back(static_cast<std::uint8_t>(std::uint64_t{zlen} >> (24 - 8 * k)));
    msg.bytes.insert(msg.bytes.end(), packed.data(), packed.data() + zlen);
    msg.bytes.insert(msg.bytes.end(), jpeg.begin(), jpeg.end());
    return msg;
}

}  // namespace zanur::codec
