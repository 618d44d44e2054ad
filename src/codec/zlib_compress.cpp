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

DeflateAppender::DeflateAppender(std::uint32_t level, std::vector<std::uint8_t>& out, std::size_t expected)
    : z_(stream_for(static_cast<int>(std::min<std::uint32_t>(level, 9)))),
      out_(out),
      start_(out.size()),
      // Screens compress well: a quarter of the input is a good first size. A worst-case buffer
      // kept per thread would hold megabytes for as long as the thread lives.
      grow_(expected / 4 + 256) {}

Result<void, vexo::VexoError> DeflateAppender::feed(std::span<const std::uint8_t> bytes) { return run(bytes, false); }

Result<void, vexo::VexoError> DeflateAppender::finish() { return run({}, true); }

Result<void, vexo::VexoError> DeflateAppender::run(std::span<const std::uint8_t> bytes, bool last) {
    if (!z_) return err(vexo::VexoError::protocol("zlib"));
    std::size_t consumed = 0;
    for (;;) {
        if (out_.size() - start_ - produced_ < 64) out_.resize(out_.size() + std::max(grow_, produced_ / 2));
        const std::size_t in_chunk = std::min<std::size_t>(bytes.size() - consumed, UINT_MAX);
        z_->next_in = const_cast<Bytef*>(bytes.data() + consumed);
        z_->avail_in = static_cast<uInt>(in_chunk);
        const std::size_t out_chunk = std::min<std::size_t>(out_.size() - start_ - produced_, UINT_MAX);
        z_->next_out = out_.data() + start_ + produced_;
        z_->avail_out = static_cast<uInt>(out_chunk);
        const bool final_piece = last && consumed + in_chunk == bytes.size();
        const int rc = deflate(z_, final_piece ? Z_FINISH : Z_NO_FLUSH);
        consumed += in_chunk - z_->avail_in;
        produced_ += out_chunk - z_->avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            out_.resize(start_);
            z_ = nullptr;
            return err(vexo::VexoError::protocol("zlib"));
        }
        if (rc == Z_STREAM_END) {
            out_.resize(start_ + produced_);
            z_ = nullptr;  // the stream is done: nothing more may be fed
            return {};
        }
        // Without the end, deflate stops when it has taken all the input and still had room.
        if (!last && consumed == bytes.size() && z_->avail_out > 0) return {};
    }
}

Result<void, vexo::VexoError> zlib_compress_append(std::span<const std::uint8_t> bytes, std::uint32_t level,
                                             std::vector<std::uint8_t>& result) {
    DeflateAppender z(level, result, bytes.size());
    if (auto r = z.feed(bytes); !r) return r;
    return z.finish();
}

Result<std::vector<std::uint8_t>, vexo::VexoError> zlib_compress(std::span<const std::uint8_t> bytes, std::uint32_t level) {
    std::vector<std::uint8_t> out;
    auto r = zlib_compress_append(bytes, level, out);
    if (!r) return err(r.error());
    return out;
}

}  // namespace zanur::codec
