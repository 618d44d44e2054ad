// What the host writes on the data channels and what it accepts from them: frame pieces and
// frame-timing records on "video", the rule of which session messages may leave the in-band
// stream, the window that holds "rt" messages until the controller switches over, and the
// tracker of frames sent on "video" that finds lost ones from the acknowledgements.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace zanur::webrtc {

using Instant = std::chrono::steady_clock::time_point;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t max_piece = 16'384;
inline constexpr std::size_t piece_header = 9;
inline constexpr std::size_t piece_data = max_piece - piece_header;
inline constexpr std::size_t max_pieces = 1'024;
inline constexpr std::size_t max_small_message = 4'096;
inline constexpr std::size_t receive_window_limit = 262'144;
inline constexpr std::size_t tracked_frames_limit = 256;
inline constexpr std::chrono::milliseconds receive_window_wait{2000};
inline constexpr std::chrono::milliseconds loss_wait{30};

// One piece: kind 1, frame id, index, count, then the slice.
Bytes piece(std::uint32_t frame_id, std::uint16_t index, std::uint16_t count, std::span<const std::uint8_t> data);
// The pieces of a frame message; nothing when it is empty or needs more than 1,024 pieces.
std::optional<std::vector<Bytes>> split_pieces(std::uint32_t frame_id, std::span<const std::uint8_t> message);
// The 13-byte frame-timing record (kind 2); a negative value is sent as 0.
Bytes encode_record13(std::uint32_t frame_id, std::int64_t value);

enum class Direction { HostToController = 0, ControllerToHost = 1 };
// True when the message must stay in the in-band stream.
bool requires_stream(std::span<const std::uint8_t> message, Direction mode);
// A JSON object with exactly one member "keyframe" whose value is true.
bool is_keyframe_request(std::span<const std::uint8_t> json);

struct ReceiveWindow {
    std::deque<Bytes> held;
    std::optional<Instant> first;
    std::size_t held_bytes = 0;
    bool stopped = false;
};
enum class BufferResult { Held, Rejected, PassedThrough };
// On PassedThrough the message is left with the caller, untouched.
BufferResult buffer_message(ReceiveWindow& window, Bytes& message, Instant now);
bool window_expired(const ReceiveWindow& window, Instant now);
std::optional<Instant> window_deadline(const ReceiveWindow& window);
std::vector<Bytes> window_reset(ReceiveWindow& window);

struct SentFrameTracker {
    struct Entry {
        std::uint32_t frame_id;
        std::optional<Instant> deadline;
    };
    std::deque<Entry> entries;
};
void track_sent(SentFrameTracker& tracker, std::uint32_t frame_id);
void ack_until(SentFrameTracker& tracker, std::uint32_t frame_id, Instant now);
std::optional<Instant> earliest_deadline(const SentFrameTracker& tracker);
std::vector<std::uint32_t> expired_ids(SentFrameTracker& tracker, Instant now);
std::vector<std::uint32_t> tracked_ids(const SentFrameTracker& tracker);

}  // namespace zanur::webrtc
