// Deflate in zlib format with the pinned zlib: compressed sizes drive how tiles are split into
// messages, so every caller goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

struct z_stream_s;

namespace zanur::codec {

// Deflate at level min(level, 9); a compressor failure is the protocol error "zlib".
Result<std::vector<std::uint8_t>, vexo::VexoError> zlib_compress(std::span<const std::uint8_t> bytes, std::uint32_t level);

// The same stream appended to `out`; on failure `out` is left as it was.
Result<void, vexo::VexoError> zlib_compress_append(std::span<const std::uint8_t> bytes, std::uint32_t level,
                                             std::vector<std::uint8_t>& out);

// Deflate fed in pieces and appended to `out`: the same bytes as zlib_compress of the pieces
// joined (deflate's output does not depend on how its input is cut), without holding them all.
// After a failure `out` is as it was before the first piece and later calls fail too. A thread
// runs one appender per level at a time (they share that level's deflate state).
class DeflateAppender {
public:
    // `expected` is a guess of the input's total size, for the first growth of `out`.
    DeflateAppender(std::uint32_t level, std::vector<std::uint8_t>& out, std::size_t expected);
    DeflateAppender(const DeflateAppender&) = delete;
    DeflateAppender& operator=(const DeflateAppender&) = delete;

    Result<void, vexo::VexoError> feed(std::span<const std::uint8_t> bytes);
    // Ends the stream; `out` then holds exactly what deflate produced.
    Result<void, vexo::VexoError> finish();

private:
    Result<void, vexo::VexoError> run(std::span<const std::uint8_t> bytes, bool last);

    z_stream_s* z_;
    std::vector<std::uint8_t>& out_;
    std::size_t start_;
    std::size_t produced_ = 0;
    std::size_t grow_;
};

}  // namespace zanur::codec
