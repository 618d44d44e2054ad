#include "vexo/channel/wire.hpp"

#include <algorithm>

#include "common/bytes.hpp"

namespace zanur::vexo::channel {

namespace {
// Moving unread bytes costs a copy; do it only when more than this has been consumed
// and the consumed part outweighs what remains.
constexpr std::size_t compaction_threshold = 65'536;
}  // namespace

Result<std::optional<Frame>, VexoError> decode_frame(FrameReader& reader) {
    const std::size_t available = reader.buffer.size() - reader.read_offset;
    if (available < 4) return std::optional<Frame>{};
    const std::uint8_t* at = reader.buffer.data() + reader.read_offset;
    const std::uint32_t length = big_endian::get_u32(at);
    if (length == 0) return err(VexoError::empty_frame());
    if (std::size_t(length) - 1 > reader.max_payload) return err(VexoError::frame_too_large(length));
    if (available < std::size_t(length) + 4) return std::optional<Frame>{};

    Frame frame;
    frame.type = at[4];
    if (length > 1) frame.payload.assign(at + 5, at + 4 + length);
    reader.read_offset += std::size_t(length) + 4;

    if (reader.read_offset == reader.buffer.size()) {
        reader.buffer.clear();
        reader.read_offset = 0;
    } else if (reader.read_offset > compaction_threshold && 2 * reader.read_offset > reader.buffer.size()) {
        reader.buffer.erase(reader.buffer.begin(), reader.buffer.begin() + static_cast<std::ptrdiff_t>(reader.read_offset));
        reader.read_offset = 0;
    }
    return std::optional<Frame>(std::move(frame));
}

Result<void, VexoError> encode_frame(std::uint8_t type, std::span<const std::uint8_t> payload,
                                     std::vector<std::uint8_t>& out) {
    if (payload.size() >= 0xFFFFFFFFull) return err(VexoError::frame_too_large(payload.size()));
    out.reserve(out.size() + 5 + payload.size());
    big_endian::put_u32(out, static_cast<std::uint32_t>(payload.size() + 1));
    out.push_back(type);
    out.insert(out.end(), payload.begin(), payload.end());
    return {};
}

void push_message(std::uint8_t code, std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) {
    out.reserve(out.size() + 1 + body.size());
    out.push_back(code);
    out.insert(out.end(), body.begin(), body.end());
}

Result<void, VexoError> encode_blob(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    if (bytes.empty()) return err(VexoError::empty_frame());
    if (bytes.size() > max_blob_length) return err(VexoError::frame_too_large(bytes.size()));
    out.reserve(out.size() + 4 + bytes.size());
    big_endian::put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
}

}  // namespace zanur::vexo::channel
