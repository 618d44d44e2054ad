#include "host/session/active/video_overlay.hpp"

#include <algorithm>

#include "codec/tile_bitmap.hpp"
#include "common/log.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/active/frame_timing.hpp"
#include "host/session/active/video_backoff.hpp"
#include "host/session/active/video_path.hpp"
#include "host/video/hub.hpp"
#include "host/video/image_convert.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "video-encode/codec_id.hpp"

namespace zanur::host::session::active {

namespace {

using Instant = std::chrono::steady_clock::time_point;

constexpr auto OVERLAY_RECHECK = std::chrono::milliseconds(50);
constexpr auto RECOVERY_LINE_SPACING = std::chrono::seconds(5);
// One refresh message per piece of about this size, so that refresh pieces and access units
// take turns on the link.
constexpr std::uint64_t REFRESH_MESSAGE_CAP = 16'384;
// The refresh runs at this bitrate or more.
constexpr std::int64_t REFRESH_FLOOR_BPS = 1'500'000;

Instant instant_of(const ActiveSession& s, std::int64_t us) { return s.start + std::chrono::microseconds(us); }

// How long `bytes` take at the refresh's floor: a probe sends no faster.
std::chrono::microseconds at_floor(std::size_t bytes) {
    return std::chrono::microseconds((std::int64_t(bytes) * 8'000'000 + REFRESH_FLOOR_BPS - 1) / REFRESH_FLOOR_BPS);
}

// Video of a picture that changed this recently still flows: no probe of the link beside it.
constexpr auto STILL_FOR_PROBE = std::chrono::seconds(1);

// A probe piece waits for the floor's pace.
bool probe_paced(const OverlayState& o, Instant now) { return o.probe_next && now < *o.probe_next; }

bool refresh_waiting(const OverlayState& o) {
    return std::any_of(o.queued.begin(), o.queued.end(), [](const QueuedOverlayPiece& q) { return !q.notifier.expired(); });
}

void forget_sent(OverlayState& o) {
    std::erase_if(o.queued, [](const QueuedOverlayPiece& q) { return q.notifier.expired(); });
}

// Takes out of the outgoing queues the refresh pieces of `display` that a change since made
// obsolete, and logs the recoveries at most every 5 s.
void drop_obsolete(ActiveSession& s, std::uint8_t display, Instant now) {
    auto& o = s.video.overlay;
    forget_sent(o);
    std::uint32_t dropped = 0;
    for (auto it = find_other_stream(o.queued, display, o.policy); it != o.queued.end();
         it = find_other_stream(o.queued, display, o.policy)) {
        if (auto notifier = it->notifier.lock()) s.outgoing.drop_pieces(notifier.get());
        s.rate.estimator.drop_frame(it->frame_id);
        o.policy.return_tiles(it->display, it->pass, it->tiles);
        o.queued.erase(it);
        ++dropped;
    }
    if (dropped == 0) return;
    o.abandoned = o.abandoned > UINT32_MAX - dropped ? UINT32_MAX : o.abandoned + dropped;
    if (o.last_recovery_line && now - *o.last_recovery_line < RECOVERY_LINE_SPACING) return;
    log::line(std::string(log::in_language("recouvrement, écran ", "overlay, display ")) + std::to_string(display) +
              std::string(log::in_language(" : ", ": ")) + std::to_string(o.abandoned) +
              std::string(log::in_language(" morceaux abandonnés en file d'envoi pour une AU plus récente",
                                           " pieces dropped from the send queue for a newer AU")));
    o.abandoned = 0;
    o.last_recovery_line = now;
}

bool key_frame_owed(const ActiveSession& s) { return !s.video.awaiting_key.empty(); }

}  // namespace

void OverlayState::clear() {
    policy.reset();
    latest.clear();
    record.reset();
    retry.reset();
    probe_next.reset();
    probe_frames.clear();
    last_change.reset();
}

std::vector<std::uint8_t> pending_displays(const ratectl::VideoPolicy& policy, std::int64_t now_us) {
    std::vector<std::uint8_t> due;
    for (const std::uint8_t d : policy.displays()) {
        const auto at = policy.next_check(d);
        if (at && *at <= now_us) due.push_back(d);
    }
    return due;
}

std::vector<QueuedOverlayPiece>::iterator find_other_stream(std::vector<QueuedOverlayPiece>& queued, std::uint8_t display,
                                                       const ratectl::VideoPolicy& policy) {
    return std::find_if(queued.begin(), queued.end(), [&](const QueuedOverlayPiece& q) {
        return !q.notifier.expired() && q.display == display && !policy.token_current(display, q.pass);
    });
}

bool overlay_allowed(const ActiveSession& s) {
    return s.video.overlay.requested && s.video.active && (!s.transport.relayed || s.outgoing.image_stream_bound());
}

void note_unit(ActiveSession& s, const video::EncodedFrame& unit, Instant now) {
    auto& o = s.video.overlay;
    if (!o.requested) return;
    // A delta that will be dropped (its display waits for a key frame) changes nothing the
    // controller sees; a key frame repaints the whole picture.
    if (!unit.keyframe && s.video.awaiting_key.contains(unit.display)) return;
    std::vector<std::uint8_t> changed;
    if (unit.tiles && !unit.keyframe) {
        changed = *unit.tiles;
    } else {
        const codec::Rect whole{0, 0, unit.width, unit.height};
        changed = codec::rects_to_tile_bitmap(std::span(&whole, 1), unit.width, unit.height);
    }
    o.policy.note_changes(unit.display, unit.width, unit.height, session_us(s, now), changed, unit.keyframe);
    if (std::any_of(changed.begin(), changed.end(), [](std::uint8_t b) { return b != 0; })) o.last_change = now;
    if (unit.frame_ref) o.latest[unit.display] = unit.frame_ref;
    drop_obsolete(s, unit.display, now);
}

void on_overlay_output(ActiveSession& s, video::VideoOutput& output) {
    auto& o = s.video.overlay;
    o.job_pending = false;
    const bool probe = std::exchange(o.probe_job, false);
    auto* image = std::get_if<video::Image>(&output);
    if (!image) return;
    OverlayRecord record;
    record.probe = probe;
    record.display = image->display;
    record.pass = image->pass;
    record.width = image->width;
    record.height = image->height;
    record.not_sent = std::move(image->not_sent);
    for (std::size_t k = 0; k < image->messages.size() && k < image->tiles.size(); ++k)
        record.pieces.push_back(OverlayPiece{std::move(image->messages[k]), std::move(image->tiles[k])});
    o.record = std::move(record);
}

void flush_overlay(ActiveSession& s, Instant now) {
    auto& o = s.video.overlay;
    if (!o.record) return;
    auto& r = *o.record;
    if (!o.policy.token_current(r.display, r.pass)) {
        o.record.reset();
        return;
    }
    if (!r.not_sent.empty()) o.policy.clear_stale(r.display, r.pass, std::exchange(r.not_sent, {}));
    forget_sent(o);
    if (!r.pieces.empty() && !refresh_waiting(o) && !(r.probe && probe_paced(o, now))) {
        const std::uint32_t id = s.image.frame_id;
        auto message = vexo::messages::encode_frame_message_6(r.pieces.front().message, id, r.width, r.height, r.display);
        if (s.rate.estimator.fits_window(std::int64_t(message.size()))) {
            OverlayPiece piece = std::move(r.pieces.front());
            r.pieces.pop_front();
            ++s.image.frame_id;
            const std::int64_t now_us = session_us(s, now);
            note_frame(s, id, now_us);
            auto notifier = std::make_shared<int>(0);
            s.outgoing.queue_frame(id, message, nullptr, false, now_us, notifier);
            o.policy.mark_refreshed(r.display, r.pass, piece.tiles);
            o.queued.push_back(QueuedOverlayPiece{notifier, r.display, r.pass, id, std::move(piece.tiles)});
            if (r.probe) {
                o.probe_frames.push_back(id);
                o.probe_next = now + at_floor(message.size());
            }
        } else {
            o.retry = now + OVERLAY_RECHECK;
        }
    }
    if (r.pieces.empty()) o.record.reset();
}

std::optional<std::vector<std::uint8_t>> invalidation_map(const ActiveSession& s, const video::EncodedFrame& unit) {
    const auto& o = s.video.overlay;
    if (!o.requested || unit.keyframe || !o.policy.state(unit.display)) return std::nullopt;
    std::vector<std::uint8_t> bits;
    if (unit.tiles) {
        bits = *unit.tiles;
    } else {
        const codec::Rect whole{0, 0, unit.width, unit.height};
        bits = codec::rects_to_tile_bitmap(std::span(&whole, 1), unit.width, unit.height);
    }
    auto packed = codec::zlib_compress_fwd(bits, 6);
    if (!packed) return std::nullopt;
    return std::move(*packed);
}

void overlay_refresh(ActiveSession& s, Instant now) {
    auto& v = s.video;
    auto& o = v.overlay;
    if (!o.requested || o.job_pending || o.record) return;
    // Checked again shortly: the encoders may not track tiles yet.
    const auto settings = v.subscription ? v.subscription->hub().current_settings() : std::nullopt;
    if (!settings || !settings->track_tiles) {
        o.retry = now + OVERLAY_RECHECK;
        return;
    }
    const std::int64_t now_us = session_us(s, now);
    const auto due = pending_displays(o.policy, now_us);
    if (due.empty()) return;
    if (!v.queue.empty() || s.rate.estimator_blocked) {
        o.retry = now + OVERLAY_RECHECK;
        return;
    }
    std::int64_t refresh = video_refresh_bitrate(s);
    const bool probe = refresh_probe_allowed(s, now);
    if (probe) {
        // One pass at a time, and the next no sooner than the floor's pace allows.
        if (probe_paced(o, now)) {
            o.retry = *o.probe_next;
            return;
        }
        refresh = REFRESH_FLOOR_BPS;
    }
    const auto codec = video_encode::id_string(video_encode::CodecId(settings->codec));
    for (const std::uint8_t display : due) {
        ratectl::RefreshGate gate;
        gate.codec_id = codec;
        gate.bitrate = refresh;
        gate.excess_in_flight = s.rate.estimator.excess_in_flight();
        gate.video_active = o.requested && v.active;
        gate.key_frame_owed = key_frame_owed(s);
        // The video hold is rate control's verdict too, which the probe is there to test.
        gate.degraded = !probe && video_hold_on(s);
        gate.relay_without_overlay = s.transport.relayed && !s.outgoing.image_stream_bound();
        auto pass = o.policy.select_settled(display, now_us, gate);
        if (!pass) continue;
        const auto frame = o.latest.find(display);
        const auto* state = o.policy.state(display);
        if (frame == o.latest.end() || !state) continue;  // nothing to read the tiles from
        const auto rtt = s.rate.estimator.min_rtt();
        const auto rate = s.rate.estimator.max_rate();
        video::ConvertRequest request;
        request.subscriber = v.subscription->subscriber();
        request.frame = frame->second;
        request.display = display;
        request.width = state->width;
        request.height = state->height;
        request.tiles = std::move(pass->tiles);
        request.budget = codec::burst_budget(rtt ? 1 : 0, rtt.value_or(0), rate ? 1 : 0, rate.value_or(0.0));
        request.message_cap = REFRESH_MESSAGE_CAP;
        request.pass = pass->token;
        video::spawn_convert_thread(std::move(request), std::int32_t(s.connection & 0x7fffffff));
        o.job_pending = true;
        o.probe_job = probe;
        // Nothing is in flight: a probe piece still listed was forgotten unanswered.
        if (probe) o.probe_frames.clear();
        return;
    }
    o.retry = now + OVERLAY_RECHECK;
}

bool refresh_probe_allowed(const ActiveSession& s, Instant now) {
    const auto& v = s.video;
    const auto& o = v.overlay;
    // Tiles wait, and nothing is under way for the overlay.
    if (!v.active || !o.requested || !v.subscription || o.job_pending || o.record || !v.queue.empty()) return false;
    const auto displays = o.policy.displays();
    if (std::none_of(displays.begin(), displays.end(), [&](std::uint8_t d) { return o.policy.next_check(d).has_value(); }))
        return false;
    // The refresh never runs under this cap, and a backoff's hold ends by itself.
    if (s.rate.governor.maximum_bitrate() < REFRESH_FLOOR_BPS || backoff_hold_on(s, now)) return false;
    // What holds it back is then rate control's verdict: the pressure flag, the video hold, or a
    // target (less the encoder's overshoot) below the floor.
    if (video_refresh_bitrate(s) >= REFRESH_FLOOR_BPS) return false;
    // Over an idle link, beside no video of a moving picture.
    return s.rate.estimator.records().empty() && (!o.last_change || now - *o.last_change >= STILL_FOR_PROBE);
}

bool take_probe_answer(OverlayState& o, std::uint32_t frame_id) {
    const auto it = std::find(o.probe_frames.begin(), o.probe_frames.end(), frame_id);
    if (it == o.probe_frames.end()) return false;
    o.probe_frames.erase(it);
    return true;
}

std::optional<Instant> overlay_deadline(const ActiveSession& s, Instant now) {
    const auto& v = s.video;
    const auto& o = v.overlay;
    if (!o.requested || o.job_pending) return std::nullopt;
    if (o.retry) return o.retry;
    // A refresh under way is sent by the flush of each loop turn; the loop turns again when a
    // write ends or a unit arrives, so only a piece that could go now needs a wake-up.
    if (o.record) {
        if (v.active && !s.rate.estimator_blocked && v.queue.empty() && !o.record->pieces.empty() && !refresh_waiting(o))
            return o.record->probe && probe_paced(o, now) ? *o.probe_next : now;
        return std::nullopt;
    }
    std::optional<std::int64_t> earliest;
    for (const std::uint8_t d : o.policy.displays())
        if (const auto at = o.policy.next_check(d); at && (!earliest || *at < *earliest)) earliest = at;
    if (!earliest) return std::nullopt;
    return instant_of(s, *earliest);
}

}  // namespace zanur::host::session::active
