#include "link/relay/frame.hpp"

namespace zanur::link::relay {

std::optional<std::vector<std::uint8_t>> encode_frame(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    if (payload.size() > max_frame_payload) return std::nullopt;
    std::vector<std::uint8_t> frame;
    frame.reserve(frame_header_size + payload.size());
    frame.push_back(kind);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::optional<FrameView> decode_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < frame_header_size) return std::nullopt;
    const std::size_t length = (std::size_t{bytes[1]} << 8) | bytes[2];
    if (bytes.size() != frame_header_size + length) return std::nullopt;
    return FrameView{bytes[0], bytes.subspan(frame_header_size)};
}

}  // namespace zanur::link::relay
