#include "host/session/active/outgoing.hpp"

#include <algorithm>
#include <cmath>

#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

constexpr std::size_t MIN_PIECE = 16'384;
constexpr std::size_t SESSION_PIECE_CAP = 65'536;
constexpr std::size_t STREAM_PIECE_CAP = 32'768;
constexpr std::int64_t STREAM_RETRY_US = 2'000;
constexpr std::size_t MAX_STREAM_RECORD = 16'777'216;
constexpr std::int64_t EARLY_TOLERANCE_US = 10'000;

}  // namespace

std::size_t piece_size(std::optional<double> max_rate, std::size_t cap) {
    if (!max_rate) return cap;
    const double r = *max_rate;
    if (!(r > 0) || !std::isfinite(r)) return MIN_PIECE;
    const double want = std::round(0.05 * r);
    const std::size_t size = want >= double(cap) ? cap : static_cast<std::size_t>(want);
    return std::max(size, MIN_PIECE);
}

void FramePiece::append_to(std::vector<std::uint8_t>& out) const {
    out.insert(out.end(), message.begin(), message.end());
    if (shared && shared_size != 0) {
        const auto from = shared->begin() + std::ptrdiff_t(shared_at);
        out.insert(out.end(), from, from + std::ptrdiff_t(shared_size));
    }
}

std::vector<FramePiece> cut_frame(std::uint32_t frame_id, ByteView head,
                                  const std::shared_ptr<const std::vector<std::uint8_t>>& tail, std::size_t piece,
                                  const std::shared_ptr<void>& notifier) {
    std::vector<FramePiece> out;
    if (piece == 0) piece = MIN_PIECE;
    const std::size_t total = head.size() + (tail ? tail->size() : 0);
    for (std::size_t at = 0; at < total; at += piece) {
        const std::size_t n = std::min(piece, total - at);
        const bool last = at + n == total;
        FramePiece p;
        const std::size_t from_head = at < head.size() ? std::min(n, head.size() - at) : 0;
        p.message.reserve(2 + from_head);
        p.message.push_back(static_cast<std::uint8_t>(vexo::messages::MessageCode::FramePiece));
        p.message.push_back(std::uint8_t((at == 0 ? 1 : 0) | (last ? 2 : 0)));
        p.message.insert(p.message.end(), head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(at + from_head));
        if (from_head < n) {
            p.shared = tail;
            p.shared_at = at + from_head - head.size();
            p.shared_size = n - from_head;
        }
        if (last) p.frame_id = frame_id;
        p.notifier = notifier;
        out.push_back(std::move(p));
    }
    return out;
}

bool Outgoing::queue_message(std::vector<std::uint8_t> message) {
    if (control_.size() >= CONTROL_QUEUE_MAX_MESSAGES || control_bytes_ + message.size() > CONTROL_QUEUE_MAX_BYTES)
        return false;
    control_bytes_ += message.size();
    control_.push_back(std::move(message));
    return true;
}

bool Outgoing::replace_message(std::vector<std::uint8_t> message) {
    if (message.empty()) return false;
    for (auto& queued : control_) {
        if (queued.empty() || queued[0] != message[0]) continue;
        control_bytes_ = control_bytes_ - queued.size() + message.size();
        queued = std::move(message);
        return true;
    }
    return false;
}

void Outgoing::queue_frame(std::uint32_t frame_id, ByteView head,
                           const std::shared_ptr<const std::vector<std::uint8_t>>& tail, bool app_limited,
                           std::int64_t now_us, std::shared_ptr<void> notifier) {
    const std::size_t size = head.size() + (tail ? tail->size() : 0);
    estimator_.on_frame_sent(frame_id, std::int64_t(size), now_us, app_limited);
    const std::size_t cap = image_stream_bound_ ? STREAM_PIECE_CAP : SESSION_PIECE_CAP;
    auto& queue = image_stream_bound_ ? stream_frames_ : frames_;
    for (auto& p : cut_frame(frame_id, head, tail, piece_size(estimator_.max_rate(), cap), notifier))
        queue.push_back(std::move(p));
}

void Outgoing::pump_image_stream(ImageStreamSink* sink, std::int64_t now_us) {
    stream_retry_.reset();
    if (!sink) {
        stream_frames_.clear();
        return;
    }
    while (!stream_frames_.empty()) {
        if (sink->queued_bytes() > IMAGE_STREAM_BACKLOG) {
            stream_retry_ = now_us + STREAM_RETRY_US;
            return;
        }
        const std::size_t size = stream_frames_.front().size();
        if (pacing_) {
            // Early by at most the time of 16 KiB at the rate, and never more than 10 ms.
            const std::int64_t tolerance =
                rate_ > 0 ? std::min<std::int64_t>(std::llround(16'384.0 / rate_ * 1'000'000.0), EARLY_TOLERANCE_US)
                          : EARLY_TOLERANCE_US;
            if (now_us < stream_next_send_us_ - tolerance) {
                stream_retry_ = std::max<std::int64_t>(stream_next_send_us_, 0);
                return;
            }
            if (rate_ > 0)
                stream_next_send_us_ =
                    std::max(stream_next_send_us_, now_us) + std::llround(double(size) / rate_ * 1'000'000.0);
        }
        FramePiece piece = std::move(stream_frames_.front());
        stream_frames_.pop_front();
        // A record the controller could not read is dropped; its frame then expires unacknowledged.
        if (size == 0 || size > MAX_STREAM_RECORD) continue;
        std::vector<std::uint8_t> record;
        record.reserve(4 + size);
        for (int shift = 24; shift >= 0; shift -= 8) record.push_back(std::uint8_t(size >> shift));
        piece.append_to(record);
        sink->send(std::move(record));
        if (piece.frame_id) estimator_.mark_frame(*piece.frame_id, now_us);
    }
}

std::uint64_t Outgoing::image_stream_bytes_queued() const {
    std::uint64_t bytes = 0;
    for (const auto& piece : stream_frames_) bytes += piece.size();
    return bytes;
}

Result<void, vexo::VexoError> Outgoing::fill_write_buffer(vexo::channel::ChannelKeys& keys, std::int64_t now_us) {
    pacing_wakeup_.reset();
    while (buffer_.size() < WRITE_BUFFER_FILL) {
        if (!control_.empty()) {
            std::vector<std::uint8_t> message = std::move(control_.front());
            control_.pop_front();
            control_bytes_ -= message.size();
            if (auto r = vexo::channel::seal_record(keys, message, buffer_); !r) return r;
            continue;
        }
        if (frames_.empty()) break;
        if (pacing_) {
            if (now_us < next_send_us_ - EARLY_TOLERANCE_US) {
                pacing_wakeup_ = std::max<std::int64_t>(next_send_us_, 0);
                break;
            }
            if (rate_ > 0)
                next_send_us_ = std::max(next_send_us_, now_us) +
                                std::llround(double(frames_.front().size()) / rate_ * 1'000'000.0);
        }
        FramePiece piece = std::move(frames_.front());
        frames_.pop_front();
        ByteView plain = piece.message;
        if (piece.shared_size != 0) {
            plain_.clear();
            piece.append_to(plain_);
            plain = plain_;
        }
        if (auto r = vexo::channel::seal_record(keys, plain, buffer_); !r) return r;
        if (piece.frame_id) marks_.push_back(Mark{buffer_.size(), *piece.frame_id});
    }
    return {};
}

bool Outgoing::on_written(std::size_t n, std::int64_t now_us) {
    written_ = std::min(written_ + n, buffer_.size());
    while (!marks_.empty() && marks_.front().offset <= written_) {
        estimator_.mark_frame(marks_.front().frame_id, now_us);
        marks_.pop_front();
    }
    if (written_ < buffer_.size()) return false;
    buffer_.clear();
    written_ = 0;
    return true;
}

std::optional<std::uint32_t> Outgoing::local_ack(std::int64_t now_us) {
    if (!control_.empty() || !frames_.empty() || !pending_local_ack_) return std::nullopt;
    const std::uint32_t id = *std::exchange(pending_local_ack_, std::nullopt);
    estimator_.mark_frame(id, now_us);
    (void)estimator_.on_frame_acked(id, now_us, 0);
    return id;
}

std::size_t Outgoing::drop_pieces(const void* notifier) {
    const auto owned = [notifier](const FramePiece& p) { return notifier && p.notifier.get() == notifier; };
    return std::size_t(std::erase_if(frames_, owned) + std::erase_if(stream_frames_, owned));
}

}  // namespace zanur::host::session::active
