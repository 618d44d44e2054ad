// Relay frames: a kind byte, a 16-bit big-endian payload length and the payload. Over UDP each
// datagram is one frame; kind 5 carries one QUIC datagram after the 8-byte session tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zanur::link::relay {

inline constexpr std::uint8_t data_frame_kind = 5;
inline constexpr std::size_t frame_header_size = 3;
inline constexpr std::size_t max_frame_payload = 65'535;
using SessionTag = std::array<std::uint8_t, 8>;
// The largest QUIC datagram a data frame holds: the payload less the tag.
inline constexpr std::size_t max_relayed_datagram = max_frame_payload - std::tuple_size_v<SessionTag>;

// The frame as new bytes; nothing when the payload has more than 65,535 bytes.
std::optional<std::vector<std::uint8_t>> encode_frame(std::uint8_t kind, std::span<const std::uint8_t> payload);

struct FrameView {
    std::uint8_t kind = 0;
    std::span<const std::uint8_t> payload;
};

// `bytes` as exactly one frame; nothing when it is shorter or longer than its length field says.
std::optional<FrameView> decode_frame(std::span<const std::uint8_t> bytes);

}  // namespace zanur::link::relay
