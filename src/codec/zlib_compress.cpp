#include "codec/zlib_compress.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace zanur::codec {
namespace {

// A deflate stream per level and thread, reset between uses: initialising one allocates a few
// hundred KiB of window and hash tables, which would otherwise be paid on every tile message.
// Reset streams produce exactly the bytes of a fresh one.
struct CachedStream {
    z_stream z{};
    bool ready = false;
    ~CachedStream() {
        if (ready) deflateEnd(&z);
    }
};

z_stream* stream_for(int level) {
    thread_local std::array<CachedStream, 10> streams;
    CachedStream& s = streams[static_cast<std::size_t>(level)];
    if (!s.ready) {
        std::memset(&s.z, 0, sizeof s.z);
        if (deflateInit(&s.z, level) != Z_OK) return nullptr;
        s.ready = true;
    } else if (deflateReset(&s.z) != Z_OK) {
        return nullptr;
    }
    return &s.z;
}

}  // namespace

Result<void, vexo::VexoError> zlib_compress_append(std::span<const std::uint8_t> bytes, std::uint32_t level,
                                             std::vector<std::uint8_t>& result) {
    const int lvl = static_cast<int>(std::min<std::uint32_t>(level, 9));
    z_stream* z = stream_for(lvl);
    if (!z) return err(vexo::VexoError::protocol("zlib"));
    // Compress into a per-thread buffer sized for the worst case and copy out only what deflate
    // produced: a fresh worst-case buffer per call costs more in page faults than the compression.
    thread_local std::vector<std::uint8_t> out;
    out.clear();
    const std::size_t start = 0;
    std::size_t bound = deflateBound(z, static_cast<uLong>(std::min<std::size_t>(bytes.size(), ULONG_MAX)));
    if (out.capacity() < bound) out.reserve(bound);
    out.resize(bound);
    std::size_t consumed = 0, produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const std::size_t in_chunk = std::min<std::size_t>(bytes.size() - consumed, UINT_MAX);
        z->next_in = const_cast<Bytef*>(bytes.data() + consumed);
        z->avail_in = static_cast<uInt>(in_chunk);
        if (out.size() - start - produced < 64) out.resize(out.size() + std::max<std::size_t>(bound / 4, 4096));
        const std::size_t out_chunk = std::min<std::size_t>(out.size() - start - produced, UINT_MAX);
        z->next_out = out.data() + start + produced;
        z->avail_out = static_cast<uInt>(out_chunk);
        const bool last = consumed + in_chunk == bytes.size();
        rc = deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
        consumed += in_chunk - z->avail_in;
        produced += out_chunk - z->avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return err(vexo::VexoError::protocol("zlib"));
    }
    result.insert(result.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced));
    return {};
}

Result<std::vector<std::uint8_t>, vexo::VexoError> zlib_compress(std::span<const std::uint8_t> bytes, std::uint32_t level) {
    std::vector<std::uint8_t> out;
    auto r = zlib_compress_append(bytes, level, out);
    if (!r) return err(r.error());
    return out;
}

}  // namespace zanur::codec
