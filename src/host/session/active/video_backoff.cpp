#include "host/session/active/video_backoff.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "codec/tile_bitmap.hpp"
#include "host/core/engine_clock.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/video_path.hpp"
#include "host/video/hub.hpp"

namespace zanur::host::session::active {

namespace {

using Instant = std::chrono::steady_clock::time_point;

// Coalescing starts when the queued units need this long to drain.
constexpr std::int64_t COALESCE_DRAIN_US = 200'000;
// A bitrate cut this recent still counts as congestion for the stall test.
constexpr std::int64_t RECENT_DECREASE_US = 10'000'000;
constexpr std::int64_t BACKOFF_CAP_FLOOR = 100'000;

// The backoff compares its times with the units' capture times, which run on the engine clock.
std::int64_t engine_now(const ActiveSession& s, Instant now) {
    return std::int64_t(std::min<std::uint64_t>(core::engine_us(s.shared->settings.started_at, now), INT64_MAX));
}

Instant engine_instant(const ActiveSession& s, std::int64_t us) {
    return s.shared->settings.started_at + std::chrono::microseconds(us);
}

std::int64_t queued_bytes(const std::deque<video::EncodedFramePtr>& queue) {
    std::int64_t n = 0;
    for (const auto& u : queue) n += std::int64_t(u->data.size());
    return n;
}

std::vector<std::uint8_t> whole_picture(std::uint32_t w, std::uint32_t h) {
    const codec::Rect r{0, 0, w, h};
    return codec::rects_to_tile_bitmap(std::span(&r, 1), w, h);
}

// The kept unit's map after `merged` folded into it.
void absorb(video::EncodedFrame& kept, const video::EncodedFrame& merged) {
    auto& bits = kept.tiles;
    if (!bits) bits = std::vector<std::uint8_t>(whole_picture(kept.width, kept.height).size(), 0);
    if (merged.width == kept.width && merged.height == kept.height && merged.tiles && merged.tiles->size() == bits->size())
        codec::or_bitmap(*bits, *merged.tiles);
    else
        codec::or_bitmap(*bits, whole_picture(kept.width, kept.height));
}

}  // namespace

ratectl::HysteresisSwitch new_video_hold() { return ratectl::HysteresisSwitch(200'000, 60'000, 300'000, 1'000'000); }

ratectl::FlushLimiter new_video_backoff() {
    return ratectl::FlushLimiter(1'000'000, 2'000'000, 16'000'000, 4'194'304, 2'000'000);
}

std::size_t coalesce_outputs(std::deque<video::EncodedFramePtr>& queue) {
    // Newest first: each display's newest unit takes in the older mergeable ones.
    std::vector<std::shared_ptr<video::EncodedFrame>> kept;
    std::map<std::uint8_t, std::size_t> entry;
    std::size_t merged = 0;
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        const auto& unit = *it;
        const auto found = entry.find(unit->display);
        if (unit->droppable && !unit->keyframe && found != entry.end()) {
            absorb(*kept[found->second], *unit);
            ++merged;
            continue;
        }
        // A copy: the units are shared with the other subscribers and never changed.
        kept.push_back(std::make_shared<video::EncodedFrame>(*unit));
        entry[unit->display] = kept.size() - 1;
    }
    if (merged == 0) return 0;
    queue.clear();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) queue.push_back(std::move(*it));
    return merged;
}

std::optional<std::int64_t> delivered_rate(const ActiveSession& s, Instant now) {
    return s.rate.estimator.drain_time(queued_bytes(s.video.queue), session_us(s, now), s.rate.governor.pressure());
}

bool backoff_due(const ActiveSession& s, Instant now) {
    const auto& v = s.video;
    const std::int64_t engine_us_now = engine_now(s, now);
    const auto drain = delivered_rate(s, now);
    const bool key_queued = std::any_of(v.queue.begin(), v.queue.end(), [](const auto& u) { return u->keyframe; });
    const auto rtt = s.rate.estimator.min_rtt();
    const bool key_recent = v.last_key && rtt && session_us(s, now) - v.last_key->sent_us < *rtt;
    const std::int64_t head = v.queue.empty() ? engine_us_now
                                              : std::int64_t(std::min<std::uint64_t>(v.queue.front()->capture_time, INT64_MAX));
    return v.backoff.should_flush(engine_us_now, !v.queue.empty(), head, queued_bytes(v.queue), drain.has_value(),
                                  drain.value_or(0), key_queued || key_recent);
}

void hold_check(ActiveSession& s, Instant now) {
    auto& v = s.video;
    if (v.active) {
        const auto drain = delivered_rate(s, now);
        if (v.hold.feed(session_us(s, now), drain.has_value(), drain.value_or(0), s.rate.governor.pressure()))
            configure_video(s, now);
    } else if (v.hold.on()) {
        v.hold = new_video_hold();
        configure_video(s, now);
    }
}

void queue_unit(ActiveSession& s, video::EncodedFramePtr unit, Instant now) {
    auto& v = s.video;
    const std::uint8_t display = unit->display;
    if (unit->keyframe) {
        std::erase_if(v.queue, [&](const auto& q) { return q->display == display; });
        v.awaiting_key.erase(display);
        v.queue.push_back(std::move(unit));
        hold_check(s, now);
        return;
    }
    if (v.awaiting_key.contains(display)) return;
    v.queue.push_back(std::move(unit));
    if (std::any_of(v.queue.begin(), v.queue.end(), [](const auto& u) { return u->droppable; })) {
        const auto drain = delivered_rate(s, now);
        if (v.hold.on() || (drain && *drain >= COALESCE_DRAIN_US) || backoff_due(s, now)) coalesce_outputs(v.queue);
    }
    if (!backoff_due(s, now)) {
        hold_check(s, now);
        return;
    }
    // The link cannot carry what waits: drop it, start again from a key frame at a lower rate.
    std::erase_if(v.queue, [&](const auto& q) { return q->display == display; });
    v.awaiting_key.insert(display);
    const std::int64_t engine_us_now = engine_now(s, now);
    v.backoff.note_flush(engine_us_now, true);
    configure_video(s, now);
    const auto window = v.backoff.in_window(engine_us_now);
    v.reconfigure.reset();
    if (window.inside && window.end) v.reconfigure = engine_instant(s, *window.end);
    if (v.subscription) v.subscription->hub().request_keyframe(display);
}

void note_key_frame_request(ActiveSession& s, Instant now) { s.video.backoff.note_flush(engine_now(s, now), false); }

std::int64_t backoff_cap(const ActiveSession& s, std::int64_t bitrate, Instant now) {
    const auto best = s.rate.estimator.max_rate();
    return s.video.backoff.cap_in_window(engine_now(s, now), bitrate, best.has_value(), best.value_or(0.0) * 8.0,
                                         BACKOFF_CAP_FLOOR);
}

bool backoff_hold_on(const ActiveSession& s, Instant now) { return s.video.backoff.in_window(engine_now(s, now)).inside; }

bool video_stalled(const ActiveSession& s, std::int64_t now_us) {
    if (s.rate.estimator.ack_count() == 0 || !ack_stalled(s, now_us)) return false;
    const auto& g = s.rate.governor;
    if (g.pressure()) return true;
    const auto cut = g.last_decrease_time();
    const auto update = g.last_update_time();
    return cut && update && *update - *cut < RECENT_DECREASE_US;
}

}  // namespace zanur::host::session::active
