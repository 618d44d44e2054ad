#include "vexo-webrtc/host_send.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "vexo/messages/json.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::webrtc {
Bytes piece(std::uint32_t frame_id, std::uint16_t index, std::uint16_t count, std::span<const std::uint8_t> data) {
    Bytes out;
    out.reserve(piece_header + data.size());
    out.push_back(1);
    big_endian::put_u32(out, frame_id);
    big_endian::put_u16(out, index);
    big_endian::put_u16(out, count);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<std::vector<Bytes>> split_pieces(std::uint32_t frame_id, std::span<const std::uint8_t> message) {
    if (message.empty()) return std::nullopt;
    const std::size_t count = (message.size() + piece_data - 1) / piece_data;
    if (count > max_pieces) return std::nullopt;
    std::vector<Bytes> pieces;
    pieces.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * piece_data;
        const std::size_t len = std::min(piece_data, message.size() - at);
        pieces.push_back(piece(frame_id, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(count),
                               message.subspan(at, len)));
    }
    return pieces;
}

Bytes encode_record13(std::uint32_t frame_id, std::int64_t value) {
    Bytes out;
    out.reserve(13);
    out.push_back(2);
    big_endian::put_u32(out, frame_id);
    big_endian::put_u64(out, static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0)));
    return out;
}

bool is_keyframe_request(std::span<const std::uint8_t> json) {
    auto object = vexo::messages::parse_json_object(json);
    if (!object.ok() || object->size() != 1) return false;
    const auto* value = object->if_contains("keyframe");
    return value && value->is_bool() && value->get_bool();
}

bool requires_stream(std::span<const std::uint8_t> message, Direction mode) {
    if (message.empty() || message.size() > max_small_message) return true;
    // The small messages that may travel on "rt" instead.
    using vexo::messages::MessageCode;
    const auto code = static_cast<MessageCode>(message[0]);
    if (mode == Direction::HostToController) return code != MessageCode::ProbeAnswer;
    switch (code) {
        case MessageCode::Input:
        case MessageCode::PointerOverlay:
        case MessageCode::Drawing:
        case MessageCode::LocalInputBlock:
        case MessageCode::FrameAck:
        case MessageCode::Probe:
            return false;
        case MessageCode::Control:
            return !is_keyframe_request(message.subspan(1));
        default:
            return true;
    }
}

BufferResult buffer_message(ReceiveWindow& window, Bytes& message, Instant now) {
    if (window.stopped) return BufferResult::PassedThrough;
    window.held_bytes += message.size();
    if (window.held_bytes > receive_window_limit) return BufferResult::Rejected;
    if (!window.first) window.first = now;
    window.held.push_back(std::move(message));
    return BufferResult::Held;
}

bool window_expired(const ReceiveWindow& window, Instant now) {
    return window.first && now >= *window.first + receive_window_wait;
}

std::optional<Instant> window_deadline(const ReceiveWindow& window) {
    if (!window.first) return std::nullopt;
    return *window.first + receive_window_wait;
}

std::vector<Bytes> window_reset(ReceiveWindow& window) {
    window.stopped = true;
    window.held_bytes = 0;
    window.first.reset();
    std::vector<Bytes> out(std::make_move_iterator(window.held.begin()), std::make_move_iterator(window.held.end()));
    window.held.clear();
    return out;
}

void track_sent(SentFrameTracker& tracker, std::uint32_t frame_id) {
    tracker.entries.push_back({frame_id, std::nullopt});
    while (tracker.entries.size() > tracked_frames_limit) tracker.entries.pop_front();
}

void ack_until(SentFrameTracker& tracker, std::uint32_t frame_id, Instant now) {
    auto& entries = tracker.entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.frame_id == frame_id; });
    if (found == entries.end()) return;
    for (auto it = entries.begin(); it != found; ++it) {
        if (!it->deadline) it->deadline = now + loss_wait;
    }
    entries.erase(found);
}

std::optional<Instant> earliest_deadline(const SentFrameTracker& tracker) {
    std::optional<Instant> earliest;
    for (const auto& e : tracker.entries) {
        if (e.deadline && (!earliest || *e.deadline < *earliest)) earliest = e.deadline;
    }
    return earliest;
}

std::vector<std::uint32_t> expired_ids(SentFrameTracker& tracker, Instant now) {
    std::vector<std::uint32_t> ids;
    std::erase_if(tracker.entries, [&](const auto& e) {
        if (!e.deadline || *e.deadline > now) return false;
        ids.push_back(e.frame_id);
        return true;
    });
    return ids;
}

std::vector<std::uint32_t> tracked_ids(const SentFrameTracker& tracker) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : tracker.entries) ids.push_back(e.frame_id);
    return ids;
}

}  // namespace zanur::webrtc
