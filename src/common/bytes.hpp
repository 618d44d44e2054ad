// Byte views and the big-endian writers and readers of every wire format the host speaks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zanur {

// Bytes read, never owned: a message body, a key, a datagram.
using ByteView = std::span<const std::uint8_t>;

namespace big_endian {

inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The readers take a pointer: the caller has checked the length.
inline std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline std::uint64_t get_u64(const std::uint8_t* p) { return std::uint64_t{get_u32(p)} << 32 | get_u32(p + 4); }

}  // namespace big_endian
}  // namespace zanur
