#include "host/session/active/active_state.hpp"
#include "host/video/hub.hpp"

#include "host/session/active/side_channel.hpp"

#include <limits>
#include <utility>

#include "common/elapsed.hpp"
#include "common/log.hpp"
#include "host/files/operations.hpp"
#include "host/session/active/file_policy.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/link_report.hpp"
#include "host/session/active/overlay_apply.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/webrtc_side.hpp"
#include "logic/device_policy/device_policy.hpp"
#include "logic/access/permission.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/control.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

bool due(const std::optional<Instant>& deadline, Instant now) { return deadline && *deadline <= now; }

void earliest(std::optional<Instant>& best, const std::optional<Instant>& candidate) {
    // On equal instants the earlier entry keeps its place; only the instant matters here.
    if (candidate && (!best || *candidate < *best)) best = candidate;
}

void poll_text_field(ActiveSession& s, Instant now) {
    if (!s.shared->links.text_focus) {
        s.timers.text_field.reset();
        return;
    }
    const std::uint8_t state = s.shared->links.text_focus->get();
    s.timers.text_field = now + TEXT_FIELD_PERIOD;
    if (state == 2 || state == s.image.last_text_field) return;
    s.image.last_text_field = state;
    if (auto body = vexo::messages::encode_text_field(state == 1))
        (void)queue_message(s, static_cast<std::uint8_t>(vexo::messages::MessageCode::Control), *body);
}

void statistics_step(ActiveSession& s, Instant now) {
    if (s.sound.chunks) {
        const auto dropped = std::exchange(s.sound.blocks_dropped, 0);
        const auto sent = std::exchange(s.sound.blocks_sent, 0);
        const auto bytes = std::exchange(s.sound.bytes_sent, 0);
        if (dropped != 0)
            log::line(std::string(log::in_language("son système : ", "system sound: ")) + std::to_string(dropped) +
                      std::string(log::in_language(" blocs abandonnés, ", " blocks dropped, ")) + std::to_string(sent) + " (" +
                      std::to_string(bytes / 1024) + std::string(log::in_language(" Ko) envoyés (file ", " KiB) sent (queue ")) +
                      std::to_string(s.outgoing.control_queued()) + ")");
    }
    s.timers.statistics = now + STATISTICS_PERIOD;
}

}  // namespace

bool ChatIdWindow::insert(const std::string& id) {
    if (ids_.contains(id)) return false;
    if (order_.size() >= LIMIT) {
        ids_.erase(order_.front());
        order_.pop_front();
    }
    ids_.insert(id);
    order_.push_back(id);
    return true;
}

ActiveSession::ActiveSession(core::ConnectionId id, vexo::channel::ChannelKeys channel_keys,
                             std::shared_ptr<context::HostContext> host, session::TransportRecord record,
                             core::SessionReceiver& command_receiver, std::shared_ptr<const SteadyTime> session_time)
    : connection(id),
      keys(std::move(channel_keys)),
      shared(std::move(host)),
      commands(command_receiver),
      access(shared->links.access_view),
      control(shared->links.control_view),
      transport(std::move(record)),
      time(std::move(session_time)),
      start(time->now()),
      rate(transport) {
    image.captured = shared->services.capture.frames.subscribe();
    image.next_job = start;
    timers.statistics = start + STATISTICS_PERIOD;
    timers.clipboard = start + CLIPBOARD_PERIOD;
    timers.inactivity = start + shared->settings.config.inactivity_timeout;
    // The loop sets the arrival mark up before its first turn.
    rate.arrival.next_deadline = start;
    image.tiles_negotiable = shared->settings.features.tiles;
    if (shared->services.video_hub && shared->settings.video_codecs) video.host_codecs = *shared->settings.video_codecs;
    controller.chat_on = shared->settings.features.chat;
    controller.rating_on = shared->settings.features.rating;
    controller.participants_on = shared->settings.config.participants.has_value() && !shared->settings.unattended_mode;
    if (shared->settings.config.file_access) {
        // The worker thread starts with the first file request.
        files.worker = std::make_unique<files::WorkerHandle>(files::new_file_worker(file_policy_query(*this)));
    }
}

// The keys wipe themselves. A session that did not run its end step (its task was destroyed)
// still lifts its local input block and takes its marks off the screen.
ActiveSession::~ActiveSession() { restore_overlay(*this); }

std::shared_ptr<ActiveSession> new_session(core::ConnectionId id, vexo::channel::ChannelKeys keys,
                                           std::shared_ptr<context::HostContext> shared, session::TransportRecord record,
                                           core::SessionReceiver& commands, std::shared_ptr<const SteadyTime> time) {
    auto session =
        std::make_shared<ActiveSession>(id, std::move(keys), std::move(shared), std::move(record), commands, std::move(time));
    session->extras = active::new_state(*session->shared);
    return session;
}

void stop_system_sound(SystemSound& sound) {
    sound.forwarder.reset();
    sound.chunks.reset();
}

std::int64_t session_us(const ActiveSession& s, Instant now) {
    // The clock's nanoseconds always fit in microseconds, and so in the signed range.
    return static_cast<std::int64_t>(elapsed_us(s.start, now));
}

bool queue_message(ActiveSession& s, std::uint8_t code, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message;
    message.reserve(payload.size() + 1);
    vexo::channel::push_message(code, payload, message);
    if (s.outgoing.queue_message(std::move(message))) return true;
    s.queue_overflowed = true;
    return false;
}

namespace {

// Whether the controller may be sent the host's clipboard text now.
bool may_send_clipboard(ActiveSession& s) {
    const context::HostContext& shared = *s.shared;
    if (shared.settings.features.view_only || !shared.services.clipboard) return false;
    if (!has_control(s)) return false;
    return s.access.read([](const context::AccessView& v) { return v.permissions.contains(access::Permission::Clipboard); });
}

void on_clipboard_text(ActiveSession& s, std::optional<clipboard::ClipboardText> current) {
    if (!current) {
        if (!s.last_clipboard) s.last_clipboard.emplace();
        return;
    }
    if (!s.last_clipboard) {
        // The clipboard as it stood when the session began is the user's own, not news.
        s.last_clipboard = std::move(current->text);
        return;
    }
    const std::string& text = current->text;
    if (text == *s.last_clipboard) return;
    s.last_clipboard = text;
    // A text too long to send is remembered all the same, so that it is not tried again.
    if (text.empty() || text.size() > CLIPBOARD_MAX_BYTES) return;
    device_policy::ClipboardContent content;
    content.text = text;
    content.sensitive = current->sensitive;
    if (!device_policy::clipboard_send_allowed(s.shared->settings.clipboard_policy, content)) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    (void)queue_message(s, static_cast<std::uint8_t>(vexo::messages::MessageCode::Clipboard), {bytes, text.size()});
}

}  // namespace

void poll_clipboard(ActiveSession& s) {
    if (s.clipboard_read || !may_send_clipboard(s)) return;
    using Read = oneshot<std::optional<clipboard::ClipboardText>>;
    auto [tx, rx] = Read::channel();
    s.clipboard_read.emplace(std::move(rx));
    auto reply = std::make_shared<Read::Sender>(std::move(tx));
    auto read = [reply, board = s.shared->services.clipboard] {
        (void)reply->send(board->with([](auto& b) { return b ? b->get_text() : std::optional<clipboard::ClipboardText>{}; }));
    };
    if (s.shared->services.blocking)
        s.shared->services.blocking(std::move(read));
    else
        read();
}

bool take_clipboard_read(ActiveSession& s) {
    if (!s.clipboard_read) return false;
    auto r = s.clipboard_read->try_recv();
    if (!r && r.error() != RecvError::closed) return false;
    s.clipboard_read.reset();
    // The rights may have changed while the owner answered.
    if (r && may_send_clipboard(s)) on_clipboard_text(s, std::move(*r));
    return true;
}

void on_timers(ActiveSession& s, Instant now) {
    // Deadlines armed by the send paths, each served by its own path. The estimator-blocked
    // mark (rate control: blocked-time accounting).
    if (s.rate.estimator_blocked && *s.rate.estimator_blocked + BLOCKED_MARK_AGE <= now)
        active::account_blocked(s, session_us(s, now));
    // A link that drained while still held congested, and send records that will not be
    // answered (rate control).
    if (const auto drained = active::drained_link_deadline(s); drained && *drained <= now)
        active::settle_drained_link(s, session_us(s, now));
    if (const auto unanswered = active::unanswered_deadline(s); unanswered && *unanswered <= now)
        active::forget_unanswered(s, session_us(s, now));
    // The refinement of lossy tiles (image path).
    if (due(s.image.tile_refresh, now)) active::tile_refresh(s, now);
    // The link report (rate control).
    if (due(s.rate.link_report, now)) active::send_link_report(s, now);

    // The loop's own: text field, statistics, clipboard.
    if (due(s.timers.text_field, now)) poll_text_field(s, now);
    if (s.timers.statistics <= now) statistics_step(s, now);
    if (s.timers.clipboard <= now) {
        s.timers.clipboard = now + CLIPBOARD_PERIOD;
        poll_clipboard(s);
    }
    // The video path's: its reconfigure deadline and the overlay check.
    active::on_video_timers(s, now);
    active::webrtc_timers(s, now);
}

std::optional<Instant> wakeup_instant(const ActiveSession& s, Instant now) {
    std::optional<Instant> best;
    if (!s.image.job && s.image.stream_on && !s.rate.estimator_blocked && !s.image.pending_frames.empty() &&
        s.image.next_job > now)
        earliest(best, s.image.next_job);
    if (s.rate.estimator_blocked) earliest(best, *s.rate.estimator_blocked + BLOCKED_MARK_AGE);
    // The paced pieces go into the write buffer, which is refilled only once the running write
    // is done; that write wakes the loop when it is. A pacing time that passed while a write
    // still ran would otherwise be due at every turn: the loop would turn without ever waiting
    // and starve everything else on its strand, the write and the reader included, until the
    // controller's silence ended the session.
    if (auto us = s.outgoing.pacing_wakeup(); us && !s.write->running)
        earliest(best, s.start + std::chrono::microseconds(*us));
    if (auto us = s.outgoing.image_stream_retry()) earliest(best, s.start + std::chrono::microseconds(*us));
    earliest(best, active::drained_link_deadline(s));
    earliest(best, active::unanswered_deadline(s));
    earliest(best, s.image.tile_refresh);
    earliest(best, s.rate.link_report);
    earliest(best, s.timers.text_field);
    earliest(best, s.timers.statistics);
    earliest(best, s.timers.clipboard);
    earliest(best, active::video_deadline(s, now));
    earliest(best, active::webrtc_deadline(s));
    return best;
}

}  // namespace zanur::host::session::active
