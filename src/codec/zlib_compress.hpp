// Deflate in zlib format: compressed sizes drive how tiles are split into messages, so every
// caller goes through here. Any valid zlib stream does for a controller; the compressor is
// libdeflate, whose levels give about zlib's bytes in a half to a third of its time on screens.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::codec {

// Deflate at level min(level, 9) (0 stores without compressing); a compressor failure is the
// protocol error "zlib".
Result<std::vector<std::uint8_t>, vexo::VexoError> zlib_compress(std::span<const std::uint8_t> bytes, std::uint32_t level);

// The most bytes the stream of `size` input bytes takes at `level`.
std::size_t zlib_compress_bound(std::size_t size, std::uint32_t level);

// The same stream written to `out`, which holds at least zlib_compress_bound bytes; its length.
Result<std::size_t, vexo::VexoError> zlib_compress_to(std::span<const std::uint8_t> bytes, std::uint32_t level,
                                                std::span<std::uint8_t> out);

// The same stream appended to `out`; on failure `out` is left as it was. Afterwards `out` keeps
// little room beyond its bytes (the compressor's bound is not left allocated).
Result<void, vexo::VexoError> zlib_compress_append(std::span<const std::uint8_t> bytes, std::uint32_t level,
                                             std::vector<std::uint8_t>& out);

}  // namespace zanur::codec
