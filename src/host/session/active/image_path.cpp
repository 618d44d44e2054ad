#include "host/session/active/image_path.hpp"
#include "host/session/active/quic_images.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "common/elapsed.hpp"
#include "common/oneshot.hpp"
#include "host/core/engine_clock.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/active/frame_timing.hpp"
#include "host/session/active/link_report.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/rate_control_rules.hpp"
#include "host/session/active/video_path.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto LEGACY_FRAME_CODE = static_cast<std::uint8_t>(vexo::messages::MessageCode::FrameData);
constexpr std::int64_t REFRESH_MIN_BUDGET = 16'384;

bool paused(const active::ActiveSession& s) {
    return s.access.read([](const context::AccessView& v) { return v.paused; });
}

template <class T>
void push_bounded(std::deque<T>& list, T value, std::size_t limit) {
    if (list.size() >= limit) list.pop_front();
    list.push_back(value);
}

std::int64_t mean(const std::deque<std::int64_t>& list) {
    if (list.empty()) return 0;
    const double sum = std::accumulate(list.begin(), list.end(), 0.0);
    return std::llround(sum / double(list.size()));
}

std::pair<bool, std::uint8_t> current_tile_quality(const active::ActiveSession& s) {
    return tile_quality(ADAPTIVE_RATE_CONTROL, s.rate.governor.quality(), s.image.quality);
}

TileStates& tile_states(active::ActiveSession& s) {
    if (!s.image.tile_states) s.image.tile_states = std::make_shared<TileStates>();
    return *s.image.tile_states;
}

// The frame of `display` to encode, taken from the capture's latest frames now: in tile mode the
// frame the other sessions took last when this session has not encoded it yet (the newest then
// waits for the next job), so that they share their messages; otherwise the newest. Null when
// there is nothing to send: the capture has no frame of the display any more, or the session
// sent its newest already (a note can come after a job took the frame it announces).
capture::FramePtr take_frame(active::ActiveSession& s, std::uint8_t display, ImageMode mode) {
    const auto pending = s.image.pending_frames.find(display);
    const PendingFrame note = pending->second;
    s.image.pending_frames.erase(pending);
    capture::FramePtr newest = s.shared->services.capture.latest->get(display);
    if (!newest) return nullptr;
    const auto last = s.image.last_sequences.find(display);
    const std::optional<std::uint64_t> last_sequence =
        last == s.image.last_sequences.end() ? std::nullopt : std::optional<std::uint64_t>(last->second);
    if (!note.again && last_sequence && *last_sequence >= newest->sequence()) return nullptr;
    capture::FramePtr frame = newest;
    const auto& choice = s.shared->services.frame_choice;
    if (mode == ImageMode::Tile && choice) {
        frame = capture::frame_to_encode(newest, choice->newest(display), last_sequence);
        if (frame == newest)
            choice->took(frame);
        else
            s.image.pending_frames[display] = note;
    }
    s.image.last_sequences[display] = frame->sequence();
    return frame;
}

std::shared_ptr<ConversionCache> fresh_cache(const active::ActiveSession& s) {
    return new_conversion_cache(s.shared->services.tile_messages, s.shared->services.refinement_turn);
}

// The session's conversion cache, taken for a job.
std::shared_ptr<ConversionCache> take_cache(active::ActiveSession& s) {
    return s.image.conversion_cache ? std::move(s.image.conversion_cache) : fresh_cache(s);
}

bool has_tile_states(const active::ActiveSession& s) {
    return s.image.tile_states && !s.image.tile_states->displays.empty();
}

void note_tile_state(active::ActiveSession& s, std::uint8_t display, bool lossy_left, Clock::time_point now) {
    auto& states = tile_states(s);
    if (lossy_left)
        states.displays.insert(display);
    else
        states.displays.erase(display);
    if (states.displays.empty())
        s.image.tile_refresh.reset();
    else
        s.image.tile_refresh = now + milliseconds(REFRESH_AFTER_MS);
}

void spawn(active::ActiveSession& s, ImageJob job) {
    auto [tx, rx] = oneshot<std::shared_ptr<JobResult>>::channel();
    auto sender = std::make_shared<oneshot<std::shared_ptr<JobResult>>::Sender>(std::move(tx));
    auto work = std::make_shared<ImageJob>(std::move(job));
    s.image.job.emplace(std::move(rx));
    auto run = [sender, work]() {
        auto result = std::make_shared<JobResult>(run_image_job(std::move(*work)));
        (void)sender->send(std::move(result));
    };
    if (s.shared->services.blocking)
        s.shared->services.blocking(std::move(run));
    else
        run();
}

// Microseconds since the engine started: the clock of capture times.
std::int64_t engine_us(const active::ActiveSession& s, Clock::time_point now) {
    return static_cast<std::int64_t>(core::engine_us(s.shared->settings.started_at, now));
}

}  // namespace

namespace {

void note_pending(active::ActiveSession& s, capture::FramePtr frame, bool again, Instant now) {
    if (!frame || paused(s)) return;
    if (s.video.active) {
        active::submit_video_frame(s, frame, now);
        return;
    }
    const std::uint8_t display = frame->screen();
    s.image.capture_times[display] = core::engine_us(s.shared->settings.started_at, now);
    PendingFrame& note = s.image.pending_frames[display];
    note.sequence = frame->sequence();
    note.again = note.again || again;
}

}  // namespace

void on_captured_frame(active::ActiveSession& s, capture::FramePtr frame, Instant now) {
    note_pending(s, std::move(frame), false, now);
}

void refresh_all(active::ActiveSession& s, Instant now) {
    for (auto& frame : s.shared->services.capture.latest->all()) note_pending(s, std::move(frame), true, now);
}

Geometry target_geometry(const active::ActiveSession& s) {
    GeometryInputs in;
    in.adaptive = ADAPTIVE_RATE_CONTROL;
    in.rung = s.rate.governor.active_rung();
    in.quality = s.image.quality;
    in.relayed = s.transport.relayed != 0;
    in.video_hold = s.video.hold.on();
    return active::target_geometry(in);
}

void start_job(active::ActiveSession& s, Instant now) {
    if (s.image.job || !s.image.stream_on || s.image.pending_frames.empty() || paused(s) ||
        s.rate.estimator_blocked || s.outgoing.local_ack_pending())
        return;
    if (now < s.image.next_job) return;
    const std::int64_t now_us = active::session_us(s, now);

    const ImageMode mode =
        !s.image.frames_negotiated ? ImageMode::Legacy : (s.image.tile_mode ? ImageMode::Tile : ImageMode::Scaled);
    const std::int64_t average_bytes =
        mean(mode == ImageMode::Tile ? s.image.stats.tile_frame_sizes : s.image.stats.frame_sizes);
    const std::int64_t average_us = mean(s.image.stats.conversion_times);
    if (const auto wait = link_backlog_wait(image_stream_backlog(s), s.rate.estimator.max_rate(), average_us)) {
        s.image.next_job = now + *wait;
        return;
    }
    if (mode != ImageMode::Legacy && !s.rate.estimator.may_send(average_bytes, average_us)) {
        // Send records of frames the controller will never acknowledge may be what blocks.
        const std::size_t dropped = s.rate.estimator.expire_records(now_us);
        if (dropped == 0 || !s.rate.estimator.may_send(average_bytes, average_us)) {
            s.rate.estimator_blocked = now;
            return;
        }
    }

    std::uint8_t display = 0;
    capture::FramePtr frame;
    while (!frame && !s.image.pending_frames.empty()) {
        display = *next_display(s.image.pending_frames, s.image.last_display);
        frame = take_frame(s, display, mode);
        if (!frame) s.image.capture_times.erase(display);
    }
    if (!frame) return;
    const bool newest_waits = s.image.pending_frames.contains(display);
    s.image.last_display = display;
    std::int64_t capture_us = engine_us(s, now);
    if (auto it = s.image.capture_times.find(display); it != s.image.capture_times.end()) {
        // When the newest waits, its capture time stands for the older frame taken before it.
        capture_us = std::int64_t(std::min<std::uint64_t>(it->second, std::numeric_limits<std::int64_t>::max()));
        if (!newest_waits) s.image.capture_times.erase(it);
    }

    const Geometry g = target_geometry(s);
    s.image.next_job = now + std::chrono::microseconds(job_interval_us(ADAPTIVE_RATE_CONTROL, g.fps));
    std::uint32_t target_width = ADAPTIVE_RATE_CONTROL && g.width < frame->width() ? g.width : 0;
    if (mode == ImageMode::Legacy) target_width = scale_for_budget(frame->width(), frame->height(), target_width);

    FrameJob work;
    work.target_width = target_width;
    if (mode == ImageMode::Tile) {
        TileParamInputs in;
        in.now_us = now_us;
        in.average_bytes = average_bytes;
        in.quality = current_tile_quality(s);
        in.delivery_rate = s.rate.estimator.max_rate();
        in.blocked_us = s.rate.blocked_time.sum(now_us);
        in.congested = s.rate.estimator.is_congested();
        in.excess_in_flight = s.rate.estimator.excess_in_flight();
        in.fps = g.fps;
        work.tile = tile_params(in);
    }
    work.force_full = std::exchange(s.image.force_full, false);

    ImageJob job;
    job.cache = take_cache(s);
    job.meta = JobMeta{now, capture_us, s.image.frame_id++, frame->width(), mode, display};
    work.frame = std::move(frame);
    job.work = std::move(work);
    spawn(s, std::move(job));
}

void on_job_done(active::ActiveSession& s, std::shared_ptr<JobResult> result, Instant now) {
    if (!s.image.job) return;
    s.image.job.reset();
    if (!result || std::holds_alternative<Failed>(result->out)) {
        // Whatever the cache held may not match what the controller has: start over.
        s.image.conversion_cache = fresh_cache(s);
        s.image.force_full = true;
        return;
    }
    s.image.conversion_cache = result->cache ? std::move(result->cache) : fresh_cache(s);
    const std::int64_t now_us = active::session_us(s, now);
    const JobMeta& meta = result->meta;

    if (std::holds_alternative<ResetOut>(result->out)) {
        codec::forget_frame(s.image.conversion_cache->codec, meta.display);
        s.image.force_full = true;
        return;
    }
    if (auto* pieces = std::get_if<RefreshOut>(&result->out)) {
        for (auto& piece : *pieces) {
            if (!piece.payload) {
                if (!piece.lossy_left && s.image.tile_states) s.image.tile_states->displays.erase(piece.display);
                continue;
            }
            // A pass can give a display more payloads than the ids set aside for it (no other
            // job took ids meanwhile).
            if (std::uint32_t(piece.frame_id + 1 - meta.frame_id) > std::uint32_t(s.image.frame_id - meta.frame_id))
                s.image.frame_id = piece.frame_id + 1;
            active::note_frame(s, piece.frame_id, meta.capture_us);
            s.outgoing.queue_frame(piece.frame_id, piece.payload->head, piece.payload->tail, false, now_us);
            note_tile_state(s, piece.display, piece.lossy_left, now);
        }
        return;
    }
    auto& out = std::get<FrameOut>(result->out);
    push_bounded(s.image.stats.conversion_times, static_cast<std::int64_t>(elapsed_us(meta.started, now)), CONVERSION_TIMES_LIMIT);
    push_bounded(s.image.stats.frame_sizes, std::int64_t(out.payload.size()), FRAME_SIZES_LIMIT);
    push_bounded(s.image.stats.tile_frame_sizes, std::int64_t(out.payload.size()), TILE_FRAME_SIZES_LIMIT);
    s.image.last_source_width = meta.source_width;
    active::note_frame(s, meta.frame_id, meta.capture_us);
    if (meta.mode == ImageMode::Legacy) {
        s.rate.estimator.on_frame_sent(meta.frame_id, std::int64_t(out.payload.size()), now_us, false);
        active::FramePiece piece;
        piece.message.reserve(out.payload.size() + 1);
        piece.message.push_back(LEGACY_FRAME_CODE);
        piece.message.insert(piece.message.end(), out.payload.head.begin(), out.payload.head.end());
        if (out.payload.tail) piece.message.insert(piece.message.end(), out.payload.tail->begin(), out.payload.tail->end());
        s.outgoing.push_piece(std::move(piece));
        s.outgoing.set_pending_local_ack(meta.frame_id);
        return;
    }
    s.outgoing.queue_frame(meta.frame_id, out.payload.head, out.payload.tail, false, now_us);
    if (meta.mode == ImageMode::Tile) note_tile_state(s, meta.display, out.lossy_left, now);
}

void tile_refresh(active::ActiveSession& s, Instant now) {
    s.image.tile_refresh.reset();
    if (!s.image.tile_mode || !has_tile_states(s) || s.image.job || !s.image.pending_frames.empty()) return;
    const std::int64_t now_us = active::session_us(s, now);
    std::optional<double> rate;
    for (const auto& sample : s.rate.estimator.rate_samples())
        if (!rate || sample.rate > *rate) rate = sample.rate;
    if (!rate) rate = s.rate.estimator.max_rate();
    const bool busy = (s.rate.estimator.is_congested() && s.rate.estimator.in_flight() > 0) || !s.rate.estimator.fits_window(16'384);
    if (!rate || busy) {
        s.image.tile_refresh = now + milliseconds(REFRESH_RETRY_MS);
        return;
    }
    const double want = std::round(0.1 * *rate);
    const std::int64_t budget = want >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                               : std::max<std::int64_t>(REFRESH_MIN_BUDGET, std::int64_t(want));
    const auto q = current_tile_quality(s);
    RefreshJob work;
    work.displays.assign(s.image.tile_states->displays.begin(), s.image.tile_states->displays.end());
    work.tile = codec::TileOptions{now_us, REFINE_DELAY_US, budget, q.second, std::uint8_t(q.first ? 1 : 0)};
    ImageJob job;
    job.cache = take_cache(s);
    // Each refined display takes its own frame id.
    job.meta = JobMeta{now, engine_us(s, now), s.image.frame_id, s.image.last_source_width, ImageMode::Tile, 0};
    s.image.frame_id += std::uint32_t(work.displays.size());
    job.work = std::move(work);
    spawn(s, std::move(job));
}

void on_control(active::ActiveSession& s, const vexo::messages::ControlMessage& c, Instant now) {
    on_quic_request(s, c, now);
    if (c.frames) {
        const std::string& v = *c.frames;
        const bool tile = v == "t";
        // "z" leaves video; "t" too, where tiles can be had. Anything else goes to the video
        // switch, which keeps "video" for itself.
        const bool leave = v == "z" || (tile && s.image.tiles_negotiable && s.shared->settings.features.frame_t);
        const bool handed_on = active::switch_frames(s, v, leave, c.codecs, c.overlay, now);
        const bool proceed = handed_on && !(tile && s.image.tiles_negotiable && !s.shared->settings.features.frame_t);
        if (proceed && s.image.tiles_negotiable) {
            s.image.tile_mode = tile;
            s.image.frames_negotiated = true;
            if (!tile) {
                if (s.image.tile_states) s.image.tile_states->displays.clear();
                s.image.tile_refresh.reset();
            }
            s.image.stream_on = true;
            s.image.force_full = true;
            s.image.stream_start.reset();
        }
    }
    if (c.link_report && !s.rate.link_report) active::send_link_report(s, now);
}

}  // namespace zanur::host::session::active
