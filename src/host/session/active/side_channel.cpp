#include "host/session/active/side_channel.hpp"

#include <cmath>
#include <limits>

#include "codec/zlib_compress.hpp"
#include "common/fast_random.hpp"
#include "host/context/host_context.hpp"
#include "host/session/active/exec_side.hpp"
#include "vexo/messages/binary_messages.hpp"

namespace zanur::host::session::active {

namespace {

constexpr std::uint32_t hot_spot_limit = 65'535;

vexo::messages::PointerSample sample_of(const workers::CursorSnapshot& snap) {
    vexo::messages::PointerSample p;
    p.x = snap.x;
    p.y = snap.y;
    p.shape_id = snap.image_id;
    p.width = snap.width;
    p.height = snap.height;
    p.screen = snap.platform_byte;
    p.visible = snap.visible;
    p.request = snap.drawn;
    return p;
}

std::uint32_t capped(std::uint32_t v) { return v > hot_spot_limit ? hot_spot_limit : v; }

}  // namespace

std::shared_ptr<ExtrasState> new_state(const context::HostContext& host) {
    auto s = std::make_shared<ExtrasState>();
    s->screens = host.services.capture.state;
    s->has_cursor_source = host.links.cursor.has_value();
    if (host.links.cursor) s->cursor = *host.links.cursor;
    if (host.services.workers.virtual_displays) s->virtual_displays = *host.services.workers.virtual_displays;
    s->engine_start = host.settings.started_at;
    s->exec = setup_exec_context(host, s->exec_events.sender);
    return s;
}

void set_waker(ExtrasState& s, const WakeHandle& waker) {
    s.display_replies.receiver.set_waker(waker);
    s.privacy_replies.receiver.set_waker(waker);
    s.exec_events.receiver.set_waker(waker);
    s.vdisplay_replies.receiver.set_waker(waker);
    if (s.screens) s.screens->set_waker(waker);
    if (s.cursor) s.cursor->set_waker(waker);
    if (s.virtual_displays) s.virtual_displays->set_waker(waker);
}

SideChannelPoll::SideChannelPoll(ExtrasState& s) {
    using Instant = std::chrono::steady_clock::time_point;
    using Step = Select<ExtraEvent>::Step;
    select_.channel(s.display_replies.receiver, [](DisplayResult r) { return ExtraEvent(event::DisplayReply{std::move(r)}); })
        .channel(s.exec_events.receiver, [](ExecEvent e) { return ExtraEvent(event::ExecEvent{std::move(e)}); })
        .channel(s.privacy_replies.receiver, [](PrivacyResult r) { return ExtraEvent(event::PrivacyReply{std::move(r)}); })
        .channel(s.vdisplay_replies.receiver,
                 [](VdisplayResult r) { return ExtraEvent(event::VirtualDisplayReply{std::move(r)}); })
        .source([&s](Instant) {
            if (!s.virtual_displays || !s.virtual_displays->try_changed()) return Step::idle();
            return Step::ended(event::VirtualDisplaysChanged{s.virtual_displays->get()});
        })
        .timer([&s](Instant) { return timer_deadline(s); }, [](Instant) { return ExtraEvent(event::CursorTimer{}); })
        // While the stream is off a new cursor waits in its channel.
        .source([&s](Instant) {
            if (!s.cursor || !s.cursor->try_changed()) return Step::idle();
            auto snap = s.cursor->get();
            return snap ? Step::ended(event::CursorChanged{std::move(snap)}) : Step::idle();
        })
        .when([&s] { return s.cursor_on; })
        .source([&s](Instant) {
            if (!s.screens || !s.screens->try_changed()) return Step::idle();
            return Step::ended(event::ScreensChanged{screens_snapshot(s)});
        });
}

std::optional<ExtraEvent> SideChannelPoll::next(std::chrono::steady_clock::time_point now) {
    const auto start = thread_fast_random().below(static_cast<std::uint32_t>(select_.size())).value_or(0);
    // A channel that closes takes a turn of its own; each closes once.
    for (std::size_t turns = 0; turns <= select_.size(); ++turns) {
        auto turn = select_.poll(now, start);
        if (!turn.handled || turn.end) return std::move(turn.end);
    }
    return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> timer_deadline(const ExtrasState& s) {
    if (!s.timer_armed) return std::nullopt;
    return s.engine_start + std::chrono::microseconds(s.timer_deadline_us);
}

std::vector<Message> cursor_changed(ExtrasState& s, CursorPtr snapshot, std::uint64_t now_us) {
    std::vector<Message> out;
    if (!s.cursor_on || !snapshot) return out;
    const auto& image = snapshot->image;
    if (image && image->id == snapshot->image_id && !s.sent_shapes.contains(image->id) && image->width >= 1 &&
        image->width <= cursor_image_side_limit && image->height >= 1 && image->height <= cursor_image_side_limit &&
        image->rgba.size() == std::size_t(image->width) * image->height * 4) {
        std::optional<Bytes> packed;
        if (s.compress_images) {
            auto z = codec::zlib_compress(image->rgba, 6);
            if (z && z.value().size() < image->rgba.size()) packed = std::move(z).value();
        }
        vexo::messages::CursorImage m;
        m.id = image->id;
        m.width = image->width;
        m.height = image->height;
        m.hot_x = capped(image->hot_x);
        m.hot_y = capped(image->hot_y);
        m.scale = image->scale;
        m.compressed = packed.has_value();
        m.kind = image->kind;
        m.pixels = packed ? std::span<const std::uint8_t>(*packed) : std::span<const std::uint8_t>(image->rgba);
        if (auto encoded = vexo::messages::encode_cursor_image(m)) {
            if (s.sent_shapes.size() >= sent_shapes_limit) s.sent_shapes.clear();
            s.sent_shapes.insert(image->id);
            ++s.images_sent;
            out.emplace_back(27, std::move(encoded).value());
        }
    }
    s.pending_snapshot = std::move(snapshot);
    cursor_position(s, now_us, out);
    return out;
}

void cursor_position(ExtrasState& s, std::uint64_t now_us, std::vector<Message>& out) {
    if (s.timer_armed || !s.pending_snapshot) return;
    if (s.position_sent && now_us < s.last_position_us + cursor_state_interval_us) {
        s.timer_armed = true;
        s.timer_deadline_us = s.last_position_us + cursor_state_interval_us;
        return;
    }
    const CursorPtr snap = std::move(s.pending_snapshot);
    s.pending_snapshot.reset();
    const auto state = vexo::messages::encode_cursor_state(sample_of(*snap));
    if (s.last_position_valid && state == s.last_position) return;
    s.last_position = state;
    s.last_position_valid = true;
    s.position_sent = true;
    s.last_position_us = now_us;
    ++s.positions_sent;
    out.emplace_back(28, Bytes(state.begin(), state.end()));
}

std::string cursor_rate_text(ExtrasState& s) {
    if (!s.cursor_on) return "off";
    const std::int32_t n = s.positions_sent - s.positions_reported;
    s.positions_reported = s.positions_sent;
    return std::to_string(n);
}

ScreenList screens_snapshot(ExtrasState& s) {
    if (!s.screens) return std::make_shared<const std::vector<zanur::display::ScreenInfo>>();
    (void)s.screens->try_changed();
    return s.screens->read([](const capture::CaptureState& c) {
        return std::make_shared<const std::vector<zanur::display::ScreenInfo>>(c.screens);
    });
}

std::optional<VirtualDisplays> virtual_displays_snapshot(ExtrasState& s) {
    if (!s.virtual_displays) return std::nullopt;
    (void)s.virtual_displays->try_changed();
    return s.virtual_displays->get();
}

}  // namespace zanur::host::session::active
