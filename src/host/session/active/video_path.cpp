#include "host/session/active/video_path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/core/engine_clock.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/frame_timing.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/rate_control_rules.hpp"
#include "host/session/active/video_backoff.hpp"
#include "host/session/active/webrtc_side.hpp"
#include "host/video/hub.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "video-encode/codec_id.hpp"

namespace zanur::host::session::active {

namespace {

using Instant = std::chrono::steady_clock::time_point;
using vexo::messages::QualityMode;

std::uint64_t engine_clock_us(const ActiveSession& s, Instant now) { return core::engine_us(s.shared->settings.started_at, now); }

std::uint32_t screens(const ActiveSession& s) { return std::clamp<std::uint32_t>(screen_count(*s.shared), 1, 16); }

std::int64_t refresh_for(const ActiveSession& s, std::int64_t target) {
    RefreshInputs in;
    in.video = s.video.active;
    in.adaptive = ADAPTIVE_RATE_CONTROL;
    in.governor_video = s.video.active;
    in.congested = s.rate.governor.pressure();
    in.video_hold = s.video.hold.on();
    in.backoff_hold = backoff_hold_on(s, s.time->now());
    in.current_bitrate = s.rate.governor.target();
    return refresh_bitrate(in, target);
}

void clear_overlay(ActiveSession& s) {
    s.video.overlay.clear();
}

// The pipeline failed or its codec is no longer negotiated: images again.
void back_to_images(ActiveSession& s, Instant now) {
    leave_video(s, now);
    s.image.stream_on = true;
    s.video.reconfigure.reset();
    configure_video(s, now);
}

// Where a video frame message leaves the video path. It goes on the session link behind its
// timing message; a data-channel transport that carries the session's frames takes it here instead.
void send_video_message(ActiveSession& s, std::uint32_t id, std::uint64_t capture_time,
                        const std::vector<std::uint8_t>& message, bool app_limited, std::int64_t now_us) {
    const std::int64_t captured = std::int64_t(std::min<std::uint64_t>(capture_time, INT64_MAX));
    if (webrtc_in_use(s)) {
        // A message too large for the channel's pieces is dropped, not sent in-band.
        (void)send_frame_on_channel(s, id, message, captured, app_limited, now_us);
        return;
    }
    note_frame(s, id, captured);
    s.outgoing.queue_frame(id, message, nullptr, app_limited, now_us);
}

void submit_latest(ActiveSession& s, Instant now) {
    if (!s.video.subscription) return;
    for (const auto& frame : s.shared->services.capture.latest->all())
        s.video.subscription->hub().submit_frame(frame, engine_clock_us(s, now));
}

}  // namespace

void drop_video_subscription(ActiveSession& s) {
    s.video.subscription.reset();
    // A conversion working for the old subscription reports to nobody.
    s.video.overlay.job_pending = false;
}

VideoPath::VideoPath() : hold(new_video_hold()), backoff(new_video_backoff()) {}
VideoPath::~VideoPath() = default;
VideoPath::VideoPath(VideoPath&&) noexcept = default;

bool switch_frames(ActiveSession& s, const std::string& text, bool leave, const std::vector<std::string>& codecs,
                   bool overlay, Instant now) {
    auto& v = s.video;
    if (leave && v.active) {
        leave_video(s, now);
        s.image.stream_on = true;
        v.reconfigure.reset();
        configure_video(s, now);
    }
    if (text != "video") return true;
    std::vector<std::string> common;
    for (const auto& c : codecs)
        if (std::find(v.host_codecs.begin(), v.host_codecs.end(), c) != v.host_codecs.end() &&
            std::find(common.begin(), common.end(), c) == common.end())
            common.push_back(c);
    if (common.empty()) return false;
    v.overlay.requested = overlay;
    if (!overlay) clear_overlay(s);
    if (v.active) {
        v.negotiated = std::move(common);
        configure_video(s, now);
    } else if (!v.host_codecs.empty() && !v.refused) {
        v.negotiated = std::move(common);
        s.image.tile_mode = false;
        if (s.image.tile_states) s.image.tile_states->displays.clear();
        s.image.tile_refresh.reset();
        v.active = true;
        s.rate.governor.set_video(true);
        s.image.pending_frames.clear();
        s.image.capture_times.clear();
        s.image.stream_on = true;
        v.reconfigure.reset();
        request_video_key_frame(s, now);
        configure_video(s, now);
    }
    return false;
}

void leave_video(ActiveSession& s, Instant now) {
    auto& v = s.video;
    if (!v.active) return;
    v.active = false;
    v.overlay.requested = false;
    clear_overlay(s);
    v.hold = new_video_hold();
    v.refresh_bitrate = 0;
    v.queue.clear();
    v.awaiting_key.clear();
    drop_video_subscription(s);
    v.reconfigure.reset();
    s.rate.governor.set_video(false);
    s.image.frames_negotiated = s.image.tiles_negotiable;
    s.image.tile_mode = s.image.tiles_negotiable && s.shared->settings.features.frame_t;
    s.image.force_full = true;
    refresh_all(s, now);
}

void request_video_key_frame(ActiveSession& s, Instant now) {
    auto& v = s.video;
    v.queue.clear();
    note_key_frame_request(s, now);
    for (std::uint32_t d = 0; d < screens(s); ++d) v.awaiting_key.insert(std::uint8_t(d));
    if (v.subscription) v.subscription->hub().request_keyframe();
}

std::int64_t video_refresh_bitrate(const ActiveSession& s) { return refresh_for(s, video_target_bitrate(s)); }

bool video_hold_on(const ActiveSession& s) { return s.video.hold.on(); }

std::int64_t video_target_bitrate(const ActiveSession& s) {
    const double current = double(s.rate.governor.output());
    std::int64_t t = std::isnan(current) ? 0
                     : current >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                         : std::llround(current);
    switch (s.image.quality) {
        case QualityMode::Speed: t = std::min<std::int64_t>(t, 4'000'000); break;
        case QualityMode::Balanced: t = std::min<std::int64_t>(t, 6'000'000); break;
        case QualityMode::DataSaver: t = std::min<std::int64_t>(t, 1'200'000); break;
        default: break;
    }
    if (s.transport.relayed) t = std::min<std::int64_t>(t, 1'000'000);
    // Right after a backoff the link showed what it carries: stay below it for a while.
    return backoff_cap(s, t, s.time->now());
}

void configure_video(ActiveSession& s, Instant now) {
    auto& v = s.video;
    const auto finish = [&] { announce_frame_size(s); };
    if (!s.shared->services.video_hub || !v.active) {
        drop_video_subscription(s);
        return finish();
    }
    const std::int64_t t = video_target_bitrate(s);
    if (t <= 0) {
        drop_video_subscription(s);
        return finish();
    }
    video::PeerVideoParams params{v.negotiated, t, refresh_for(s, t), target_geometry(s).fps, overlay_allowed(s)};
    bool created_here = false;
    video::Outcome outcome = video::Outcome::Stopped;
    if (v.subscription) {
        outcome = v.subscription->update(params).outcome;
    } else if (auto handle = s.shared->services.video_hub->join(s.connection, params)) {
        outcome = handle->outcome();
        v.subscription = std::move(handle);
        created_here = true;
    }
    if (outcome == video::Outcome::Stopped) {
        drop_video_subscription(s);
        clear_overlay(s);
        leave_video(s, now);
        s.image.stream_on = true;
        s.image.stream_start.reset();
        return finish();
    }
    // The overlay is drawn over H.264 alone.
    const bool h264 = v.subscription->settings().codec == std::uint8_t(video_encode::CodecId::h264_420);
    if (!(overlay_allowed(s) && h264)) clear_overlay(s);
    if (outcome == video::Outcome::Created) {
        submit_latest(s, now);  // a new encode session starts from the screens as they are
    } else if (created_here) {
        for (std::uint32_t d = 0; d < screens(s); ++d) v.awaiting_key.insert(std::uint8_t(d));
        v.subscription->hub().request_keyframe();
        submit_latest(s, now);
    }
    finish();
}

bool on_video_outputs(ActiveSession& s, Instant now) {
    auto& v = s.video;
    if (!v.subscription) return false;
    auto items = v.subscription->subscriber()->take_all();
    if (items.empty()) return false;
    const std::int64_t now_us = session_us(s, now);
    for (auto& item : items) {
        if (std::holds_alternative<video::Image>(item) || std::holds_alternative<video::ImageMissing>(item)) {
            on_overlay_output(s, item);
            continue;
        }
        if (auto* failure = std::get_if<video::VideoFailure>(&item)) {
            core::emit_event(s.shared->links.events, core::event::Notice{core::event::NoticeKind::Video, failure->text});
            v.refused = true;
            back_to_images(s, now);
            return true;
        }
        if (!v.active) return true;
        const auto& unit = std::get<video::VideoUnit>(item).frame;
        const auto codec = std::string(video_encode::id_string(video_encode::CodecId(unit->codec)));
        if (std::find(v.negotiated.begin(), v.negotiated.end(), codec) == v.negotiated.end()) {
            back_to_images(s, now);
            return true;
        }
        v.sent_bytes.push(unit->data.size(), now_us);
        v.last_source_width = unit->width;
        note_unit(s, *unit, now);
        queue_unit(s, unit, now);
    }
    return true;
}

void flush_video(ActiveSession& s, Instant now) {
    auto& v = s.video;
    const std::int64_t now_us = session_us(s, now);
    bool stopped_at_window = false;
    while (v.active && !s.rate.estimator_blocked) {
        if (v.queue.empty()) {
            flush_overlay(s, now);
            break;
        }
        if (video_stalled(s, now_us)) {
            s.rate.estimator_blocked = now;
            break;
        }
        const auto& head = v.queue.front();
        const std::int64_t size = std::int64_t(head->data.size()) + 32;
        if (!s.rate.estimator.fits_window(size)) {
            if (forget_unanswered(s, now_us) > 0) continue;
            s.rate.estimator_blocked = now;
            stopped_at_window = true;
            break;
        }
        auto unit = std::move(v.queue.front());
        v.queue.pop_front();
        const std::uint32_t id = s.image.frame_id++;
        if (unit->keyframe) v.last_key = VideoPath::KeyMark{id, now_us};
        const bool app_limited = v.queue.empty() && !stopped_at_window && !s.rate.estimator.is_congested();
        const auto codec = video_encode::id_string(video_encode::CodecId(unit->codec));
        const auto map = invalidation_map(s, *unit);
        std::optional<std::span<const std::uint8_t>> map_view;
        if (map) map_view = *map;
        auto message = vexo::messages::encode_video_frame(unit->data, codec, unit->keyframe, map_view, id, unit->width,
                                                          unit->height, unit->display);
        if (!message) continue;
        send_video_message(s, id, unit->capture_time, *message, app_limited, now_us);
    }
}

void on_video_timers(ActiveSession& s, Instant now) {
    auto& v = s.video;
    if (v.reconfigure && *v.reconfigure <= now) {
        v.reconfigure.reset();
        configure_video(s, now);
    }
    if (!v.overlay.retry || *v.overlay.retry <= now) {
        v.overlay.retry.reset();
        overlay_refresh(s, now);
    }
}

std::optional<Instant> video_deadline(const ActiveSession& s, Instant now) {
    auto best = s.video.reconfigure;
    if (const auto overlay = overlay_deadline(s, now); overlay && (!best || *overlay < *best)) best = overlay;
    return best;
}

void submit_video_frame(ActiveSession& s, const capture::FramePtr& frame, Instant now) {
    if (s.video.subscription) s.video.subscription->hub().submit_frame(frame, engine_clock_us(s, now));
}

}  // namespace zanur::host::session::active
