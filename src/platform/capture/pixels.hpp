// Pixel routines of captured images: BGRA rows with a pitch to packed RGBA, and the
// area-average resampler with quarter-turn rotation that shrinks a desktop to the output size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zanur::capture {

// Packed RGBA (width·height·4 bytes, alpha 255) from BGRA rows `pitch` bytes apart.
// Rows or pixels the source is too short for stay all zero, alpha included.
std::vector<std::uint8_t> bgra_to_rgba(const std::uint8_t* source, std::size_t length, std::size_t pitch,
                                       std::uint32_t width, std::uint32_t height);

// One row of `count` B, G, R, X pixels as opaque R, G, B, A.
void bgrx_to_rgba_row(const std::uint8_t* source, std::uint8_t* out, std::size_t count);

// Same conversion into a caller's buffer of at least width·height·4 bytes (reused between frames).
void bgra_to_rgba_into(const std::uint8_t* source, std::size_t length, std::size_t pitch, std::uint32_t width,
                       std::uint32_t height, std::uint8_t* out);

// Identity copy of BGRA rows `pitch` bytes apart into a packed buffer with the fourth byte forced
// to 255 (what resample does at the same size and no rotation), writing only rows that differ;
// true when any byte of `destination` changed.
bool copy_opaque_changed(const std::uint8_t* source, std::size_t pitch, std::uint32_t width, std::uint32_t height,
                         std::uint8_t* destination);

// Area average of the source turned by `rotation` quarter turns (0..=3) into
// target_width × target_height pixels, bytes 0..2 in source order and byte 3 = 255.
// Returns false, writing nothing, when the source or destination is too short for the
// sizes given or a size is 0.
bool resample(const std::uint8_t* source, std::size_t length, std::size_t pitch, std::uint32_t source_width,
              std::uint32_t source_height, std::uint8_t rotation, std::uint32_t target_width,
              std::uint32_t target_height, std::uint8_t* destination, std::size_t destination_length);

}  // namespace zanur::capture
