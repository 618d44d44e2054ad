#include "vexo/messages/binary_messages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/bytes.hpp"

namespace zanur::vexo::messages {

namespace {

// Rounds halves away from zero and saturates at the signed 64-bit limits; NaN gives 0.
std::int64_t round_saturating(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

void append(Bytes& out, std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace

Bytes encode_auth_reply(bool accepted, std::uint8_t reason, const std::array<std::uint8_t, 32>* server_proof) {
    Bytes out{static_cast<std::uint8_t>(accepted ? 1 : 0), reason};
    if (accepted && server_proof) append(out, *server_proof);
    return out;
}

void write_frame_header(Bytes& out, std::uint32_t frame_id, std::uint32_t width, std::uint32_t height,
                        std::uint8_t display, std::uint8_t kind) {
    big_endian::put_u32(out, frame_id);
    big_endian::put_u32(out, width);
    big_endian::put_u32(out, height);
    out.push_back(display);
    out.push_back(kind);
}

Bytes encode_frame_message(std::span<const std::uint8_t> payload, std::uint32_t frame_id, std::uint32_t width,
                           std::uint32_t height, std::uint8_t display, std::uint8_t kind) {
    Bytes out;
    out.reserve(frame_header_size + payload.size());
    write_frame_header(out, frame_id, width, height, display, kind);
    append(out, payload);
    return out;
}

Bytes encode_frame_message_6(std::span<const std::uint8_t> payload, std::uint32_t frame_id, std::uint32_t width,
                             std::uint32_t height, std::uint8_t display) {
    return encode_frame_message(payload, frame_id, width, height, display,
                                static_cast<std::uint8_t>(FrameKind::TileMessage));
}

std::optional<std::uint8_t> video_codec_byte(std::string_view codec_id) {
    if (codec_id == "h264-420") return 1;
    if (codec_id == "hevc-444") return 2;
    if (codec_id == "vp9-420") return 3;
    if (codec_id == "vp9-444") return 4;
    return std::nullopt;
}

Result<Bytes, VexoError> encode_video_frame(std::span<const std::uint8_t> access_unit, std::string_view codec_id,
                                            bool key_frame, std::optional<std::span<const std::uint8_t>> map,
                                            std::uint32_t frame_id, std::uint32_t width, std::uint32_t height,
                                            std::uint8_t display) {
    const auto codec = video_codec_byte(codec_id);
    if (!codec) return err(VexoError::protocol("codec vidéo inconnu"));
    if (map && map->size() > invalidation_map_max) return err(VexoError::protocol("carte d'invalidation trop grande"));
    Bytes out;
    out.reserve(16 + (map ? 2 + map->size() : 0) + access_unit.size());
    write_frame_header(out, frame_id, width, height, display, static_cast<std::uint8_t>(FrameKind::Video));
    out.push_back(static_cast<std::uint8_t>((key_frame ? 1 : 0) | (map ? 2 : 0)));
    out.push_back(*codec);
    if (map) {
        big_endian::put_u16(out, static_cast<std::uint16_t>(map->size()));
        append(out, *map);
    }
    append(out, access_unit);
    return out;
}

std::optional<std::uint32_t> decode_u32(std::span<const std::uint8_t> payload) {
    if (payload.size() != 4) return std::nullopt;
    return big_endian::get_u32(payload.data());
}

Bytes encode_u32_u64(std::uint32_t a, std::uint64_t b) {
    Bytes out;
    out.reserve(12);
    big_endian::put_u32(out, a);
    big_endian::put_u64(out, b);
    return out;
}

Bytes encode_u64_pair(std::uint64_t a, std::uint64_t b) {
    Bytes out;
    out.reserve(16);
    big_endian::put_u64(out, a);
    big_endian::put_u64(out, b);
    return out;
}

Result<Bytes, VexoError> encode_cursor_image(const CursorImage& c) {
    if (!std::isfinite(c.scale)) return err(VexoError::protocol("valeur non finie"));
    const std::int64_t scale = std::clamp<std::int64_t>(round_saturating(c.scale * 256.0), 1, 65'535);
    const std::uint32_t w = std::min<std::uint32_t>(c.width, 65'535);
    const std::uint32_t h = std::min<std::uint32_t>(c.height, 65'535);
    Bytes out;
    out.reserve(16 + c.pixels.size());
    big_endian::put_u32(out, c.id);
    big_endian::put_u16(out, static_cast<std::uint16_t>(w));
    big_endian::put_u16(out, static_cast<std::uint16_t>(h));
    big_endian::put_u16(out, static_cast<std::uint16_t>(std::min(c.hot_x, w)));
    big_endian::put_u16(out, static_cast<std::uint16_t>(std::min(c.hot_y, h)));
    big_endian::put_u16(out, static_cast<std::uint16_t>(scale));
    out.push_back(c.compressed ? 1 : 0);
    out.push_back(c.kind < 29 ? c.kind : 0);
    append(out, c.pixels);
    return out;
}

std::array<std::uint8_t, 14> encode_cursor_state(const PointerSample& s) {
    auto side = [](std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, 65'535); };
    const std::uint32_t w = side(s.width), h = side(s.height);
    auto coord = [](double v, std::uint32_t limit) -> std::uint16_t {
        if (!std::isfinite(v)) return 0;
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>(round_saturating(v), 0, limit - 1));
    };
    Bytes b;
    b.reserve(14);
    b.push_back(s.screen);
    b.push_back(static_cast<std::uint8_t>(s.visible + 2 * s.request));
    big_endian::put_u32(b, s.shape_id);
    big_endian::put_u16(b, coord(s.x, w));
    big_endian::put_u16(b, coord(s.y, h));
    big_endian::put_u16(b, static_cast<std::uint16_t>(w));
    big_endian::put_u16(b, static_cast<std::uint16_t>(h));
    std::array<std::uint8_t, 14> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

Result<Bytes, VexoError> encode_audio(std::uint32_t sequence, std::uint64_t timestamp_us, std::uint8_t format,
                                      std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > sound_max_data || data.size() % 4 != 0)
        return err(VexoError::protocol("audio invalide"));
    Bytes out;
    out.reserve(sound_header_size + data.size());
    big_endian::put_u32(out, sequence);
    big_endian::put_u64(out, timestamp_us);
    out.push_back(format);
    append(out, data);
    return out;
}

Result<MicPacket, VexoError> decode_mic_audio(std::span<const std::uint8_t> payload) {
    const auto bad = VexoError::protocol("mic invalide");
    if (payload.size() < sound_header_size) return err(bad);
    const std::uint8_t format = payload[12];
    const std::size_t d = payload.size() - sound_header_size;
    if (format == 1) {
        if (d < 2 || d > sound_max_data || d % 2 != 0) return err(bad);
    } else if (format == 2) {
        if (d < 1 || d > opus_max_data) return err(bad);
    } else {
        return err(bad);
    }
    return MicPacket{big_endian::get_u32(payload.data()), big_endian::get_u64(payload.data() + 4),
                     static_cast<SoundFormat>(format), payload.subspan(sound_header_size)};
}

}  // namespace zanur::vexo::messages
