// Binary session messages: authentication result (3), frame messages (17) with the video
// body, frame acknowledgement (25) and timing (26), cursor image (27) and state (28),
// sound packets (29, 37) and the probe answer (33). Integers are big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::messages {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t frame_header_size = 14;
inline constexpr std::size_t sound_header_size = 13;
inline constexpr std::size_t sound_max_data = 16'384;
inline constexpr std::size_t opus_max_data = 4000;
inline constexpr std::size_t invalidation_map_max = 65'535;

enum class FrameKind : std::uint8_t {
    Raw = 0, Zlib = 1, ZlibDelta = 2, Video = 3, TileKey = 4, TileDelta = 5, TileMessage = 6,
};

enum class SoundFormat : std::uint8_t { SystemPcm = 0, MicPcm = 1, MicOpus = 2 };

Bytes encode_auth_reply(bool accepted, std::uint8_t reason, const std::array<std::uint8_t, 32>* server_proof);

void write_frame_header(Bytes& out, std::uint32_t frame_id, std::uint32_t width, std::uint32_t height,
                        std::uint8_t display, std::uint8_t kind);
Bytes encode_frame_message(std::span<const std::uint8_t> payload, std::uint32_t frame_id, std::uint32_t width,
                           std::uint32_t height, std::uint8_t display, std::uint8_t kind);
Bytes encode_frame_message_6(std::span<const std::uint8_t> payload, std::uint32_t frame_id, std::uint32_t width,
                             std::uint32_t height, std::uint8_t display);
// Kind 3: flags (key frame, map present), codec byte, optional invalidation map, access unit.
Result<Bytes, VexoError> encode_video_frame(std::span<const std::uint8_t> access_unit, std::string_view codec_id,
                                            bool key_frame, std::optional<std::span<const std::uint8_t>> map,
                                            std::uint32_t frame_id, std::uint32_t width, std::uint32_t height,
                                            std::uint8_t display);
// The codec byte of a codec id ("h264-420" 1, "hevc-444" 2, "vp9-420" 3, "vp9-444" 4).
std::optional<std::uint8_t> video_codec_byte(std::string_view codec_id);

std::optional<std::uint32_t> decode_u32(std::span<const std::uint8_t> payload);   // exactly 4 bytes
Bytes encode_u32_u64(std::uint32_t a, std::uint64_t b);
Bytes encode_u64_pair(std::uint64_t a, std::uint64_t b);

struct CursorImage {
    std::uint32_t id = 0;
    std::uint32_t width = 0, height = 0;   // 1..256, checked by the caller
    std::uint32_t hot_x = 0, hot_y = 0;
    double scale = 1.0;
    bool compressed = false;
    std::uint8_t kind = 0;   // standard cursor kind, 0 for none
    std::span<const std::uint8_t> pixels;
};
Result<Bytes, VexoError> encode_cursor_image(const CursorImage& image);

struct PointerSample {
    double x = 0, y = 0;
    std::uint32_t shape_id = 0;
    std::uint32_t width = 0, height = 0;
    std::uint8_t screen = 0;
    std::uint8_t visible = 0;
    std::uint8_t request = 0;
};
std::array<std::uint8_t, 14> encode_cursor_state(const PointerSample& sample);

Result<Bytes, VexoError> encode_audio(std::uint32_t sequence, std::uint64_t timestamp_us, std::uint8_t format,
                                      std::span<const std::uint8_t> data);

struct MicPacket {
    std::uint32_t sequence;
    std::uint64_t timestamp_us;
    SoundFormat format;
    std::span<const std::uint8_t> data;   // a view into the payload
};
Result<MicPacket, VexoError> decode_mic_audio(std::span<const std::uint8_t> payload);

}  // namespace zanur::vexo::messages
