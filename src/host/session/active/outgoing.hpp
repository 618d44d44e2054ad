// The session's outgoing messages: control messages first, frames cut into pieces of about
// 50 ms of the measured delivery rate and paced at the governor's rate, sealed into one write
// buffer that the write pump drains; each frame's last byte leaving the host is stamped for
// the link estimator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "vexo/error.hpp"
#include "ratectl/link_estimator.hpp"
#include "vexo/channel/records.hpp"

namespace zanur::host::session::active {

inline constexpr std::size_t WRITE_BUFFER_FILL = 32'768;
// Control messages answer the controller's requests; without a bound a controller that asks
// faster than it reads would grow the host's memory without limit.
inline constexpr std::size_t CONTROL_QUEUE_MAX_BYTES = 16u << 20;
inline constexpr std::size_t CONTROL_QUEUE_MAX_MESSAGES = 4096;

// One piece of a frame: a complete frame-piece message [code][flags][bytes]; the last piece
// carries the id. Its bytes are `message`, then, when `shared` is set, `shared_size` bytes of
// the frame's shared tail from `shared_at`: a tile message that every session watching with the
// same settings sends is held once, by all their queues, instead of copied into each.
struct FramePiece {
    std::vector<std::uint8_t> message;
    std::shared_ptr<const std::vector<std::uint8_t>> shared;
    std::size_t shared_at = 0;
    std::size_t shared_size = 0;
    std::optional<std::uint32_t> frame_id;
    std::shared_ptr<void> notifier;  // released once the piece has left the queues

    std::size_t size() const { return message.size() + shared_size; }
    // Appends the piece's bytes, in order, to `out`.
    void append_to(std::vector<std::uint8_t>& out) const;
};

// Piece size for a frame: about 50 ms at the largest delivery-rate sample, 16 KiB at least,
// `cap` at most (the whole cap without a sample).
std::size_t piece_size(std::optional<double> max_rate, std::size_t cap);

// Cuts a frame, `head` then `tail` (may be null), into frame-piece messages; an empty frame
// gives none. The head is copied into the pieces, the tail only referenced.
std::vector<FramePiece> cut_frame(std::uint32_t frame_id, ByteView head,
                                  const std::shared_ptr<const std::vector<std::uint8_t>>& tail, std::size_t piece,
                                  const std::shared_ptr<void>& notifier);

// Where image records go once the controller has bound the QUIC image stream: the link's
// image channel.
class ImageStreamSink {
public:
    virtual ~ImageStreamSink() = default;
    // Bytes handed to the channel and not yet taken by QUIC.
    virtual std::uint64_t queued_bytes() = 0;
    virtual void send(std::vector<std::uint8_t> record) = 0;
};

// The image stream is fed only while its channel holds at most this many bytes.
inline constexpr std::uint64_t IMAGE_STREAM_BACKLOG = 65'535;

class Outgoing {
public:
    // `start_us` is the session's clock origin; every `now_us` is counted from it.
    explicit Outgoing(ratectl::LinkEstimator& estimator) : estimator_(estimator) {}

    // Queues a whole [code][payload] message ahead of every frame piece. False (nothing queued)
    // when the control queue is at its bound: the caller ends the session.
    [[nodiscard]] bool queue_message(std::vector<std::uint8_t> message);
    // Puts `message` in the place of the first queued control message with the same code
    // byte; false (nothing changed) when none waits.
    bool replace_message(std::vector<std::uint8_t> message);

    // Records the frame, `head` then `tail` (may be null), with the estimator and queues its pieces.
    void queue_frame(std::uint32_t frame_id, ByteView head, const std::shared_ptr<const std::vector<std::uint8_t>>& tail,
                     bool app_limited, std::int64_t now_us, std::shared_ptr<void> notifier = nullptr);

    // Queues a whole message on the frame queue behind the pieces already there (a legacy
    // frame, or the timing message of the frame that follows).
    void push_piece(FramePiece piece) { frames_.push_back(std::move(piece)); }

    // Seals queued messages into the write buffer, control first, frame pieces paced. A sealing
    // error ends the session.
    Result<void, vexo::VexoError> fill_write_buffer(vexo::channel::ChannelKeys& keys, std::int64_t now_us);

    // The unwritten tail of the write buffer.
    const std::uint8_t* unwritten() const { return buffer_.data() + written_; }
    std::size_t unwritten_size() const { return buffer_.size() - written_; }
    // After the transport wrote `n` bytes: stamps finished frames; true when the buffer is now
    // fully written (and emptied), the moment for `local_ack`.
    bool on_written(std::size_t n, std::int64_t now_us);

    // A legacy-mode frame waiting for its local acknowledgement.
    void set_pending_local_ack(std::uint32_t frame_id) { pending_local_ack_ = frame_id; }
    bool local_ack_pending() const { return pending_local_ack_.has_value(); }
    // Acknowledges the pending legacy frame once everything queued has been written; the id
    // when it did (the caller then runs one governor step).
    std::optional<std::uint32_t> local_ack(std::int64_t now_us);

    void set_pacing(bool enabled, double rate_bytes_per_s) {
        pacing_ = enabled;
        rate_ = rate_bytes_per_s;
    }
    // When the next paced piece may go (session µs), if the pacing holds one back.
    std::optional<std::int64_t> pacing_wakeup() const { return pacing_wakeup_; }

    // From now on frames go to the QUIC image stream, in smaller pieces.
    void bind_image_stream() {
        image_stream_bound_ = true;
        stream_next_send_us_ = 0;
    }
    bool image_stream_bound() const { return image_stream_bound_; }
    // Hands queued image-stream pieces to `sink` as length-prefixed records, paced, while its
    // backlog allows; without a sink they are dropped.
    void pump_image_stream(ImageStreamSink* sink, std::int64_t now_us);
    // When the image stream should be pumped again (session µs), if it held pieces back.
    std::optional<std::int64_t> image_stream_retry() const { return stream_retry_; }
    std::size_t image_stream_pieces_queued() const { return stream_frames_.size(); }
    // Bytes of the image-stream pieces not yet handed to the link.
    std::uint64_t image_stream_bytes_queued() const;

    // Takes the pieces whose notifier is `notifier` out of both frame queues; how many.
    std::size_t drop_pieces(const void* notifier);

    std::size_t control_queued() const { return control_.size(); }
    std::size_t frame_pieces_queued() const { return frames_.size(); }

private:
    ratectl::LinkEstimator& estimator_;
    std::deque<std::vector<std::uint8_t>> control_;
    std::size_t control_bytes_ = 0;
    std::deque<FramePiece> frames_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> plain_;  // a piece with a shared tail, gathered for sealing
    std::size_t written_ = 0;
    struct Mark {
        std::size_t offset;
        std::uint32_t frame_id;
    };
    std::deque<Mark> marks_;
    bool pacing_ = false;
    double rate_ = 0;
    std::int64_t next_send_us_ = 0;
    std::optional<std::int64_t> pacing_wakeup_;
    std::optional<std::uint32_t> pending_local_ack_;
    bool image_stream_bound_ = false;
    std::deque<FramePiece> stream_frames_;
    std::int64_t stream_next_send_us_ = 0;
    std::optional<std::int64_t> stream_retry_;
};

}  // namespace zanur::host::session::active
