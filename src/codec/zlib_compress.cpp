#include "codec/zlib_compress.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>

#include "codec/large_block.hpp"

namespace zanur::codec {
namespace {

// A compressor per level and thread: making one allocates its hash tables, which would
// otherwise be paid on every tile message. A compressor keeps no state between calls.
struct CachedCompressor {
    libdeflate_compressor* c = nullptr;
    ~CachedCompressor() { libdeflate_free_compressor(c); }
};

libdeflate_compressor* compressor_for(std::uint32_t level) {
    thread_local std::array<CachedCompressor, 10> compressors;
    CachedCompressor& s = compressors[level];
    if (!s.c) s.c = libdeflate_alloc_compressor(static_cast<int>(level));
    return s.c;
}

}  // namespace

std::size_t zlib_compress_bound(std::size_t size, std::uint32_t level) {
    libdeflate_compressor* c = compressor_for(std::min<std::uint32_t>(level, 9));
    // Without a compressor nothing is written; any bound does.
    return c ? libdeflate_zlib_compress_bound(c, size) : size;
}

Result<std::size_t, vexo::VexoError> zlib_compress_to(std::span<const std::uint8_t> bytes, std::uint32_t level,
                                                std::span<std::uint8_t> out) {
    libdeflate_compressor* c = compressor_for(std::min<std::uint32_t>(level, 9));
    if (!c) return err(vexo::VexoError::protocol("zlib"));
    const std::size_t n = libdeflate_zlib_compress(c, bytes.data(), bytes.size(), out.data(), out.size());
    if (n == 0) return err(vexo::VexoError::protocol("zlib"));
    return n;
}

Result<void, vexo::VexoError> zlib_compress_append(std::span<const std::uint8_t> bytes, std::uint32_t level,
                                             std::vector<std::uint8_t>& out) {
    // The bound is about the input's size, the stream often a fraction of it: the compressor
    // writes into a scratch block (only the pages it reaches are touched), and `out` takes just
    // the stream, so a message that waits in queues holds only its own bytes.
    LargeBlock room(zlib_compress_bound(bytes.size(), level));
    auto n = zlib_compress_to(bytes, level, {room.data(), room.size()});
    if (!n) return err(n.error());
    out.reserve(out.size() + *n);
    out.insert(out.end(), room.data(), room.data() + *n);
    return {};
}

Result<std::vector<std::uint8_t>, vexo::VexoError> zlib_compress(std::span<const std::uint8_t> bytes, std::uint32_t level) {
    std::vector<std::uint8_t> out;
    auto r = zlib_compress_append(bytes, level, out);
    if (!r) return err(r.error());
    return out;
}

}  // namespace zanur::codec
