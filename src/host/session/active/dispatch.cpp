#include "host/session/active/dispatch.hpp"

#include <algorithm>
#include <limits>

#include "common/log.hpp"
#include "host/core/relayed_chat.hpp"
#include "host/input/context.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/video_path.hpp"
#include "host/session/active/overlay_apply.hpp"
#include "host/session/active/probe_answer.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/requests.hpp"
#include "host/session/active/webrtc_side.hpp"
#include "logic/device_policy/device_policy.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "vexo/messages/control.hpp"
#include "vexo/messages/input.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

using vexo::messages::MessageCode;
namespace msg = vexo::messages;
using Outcome = DispatchOutcome;

void post(context::HostContext& shared, core::PeerToEngine record) {
    (void)core::post_to_engine(shared.links.peer_records, std::move(record));
}

bool input_gate(const ActiveSession& s, Instant now) {
    if (!s.control) return true;
    return s.control->read([&](const context::ControlView& v) { return context::input_allowed(v, s.connection, now); });
}

Outcome on_input(ActiveSession& s, std::span<const std::uint8_t> payload, Instant now) {
    if (s.shared->settings.features.view_only || !input_gate(s, now)) return Outcome::Continue;
    auto event = msg::decode_input(payload);
    if (!event) return Outcome::ProtocolViolation;
    if (!s.shared->services.input) return Outcome::Continue;
    if (auto* special = std::get_if<msg::SpecialInput>(&*event)) {
        auto done = input::inject_special(*s.shared->services.input, input::special_key(special->key));
        if (!done) {
            report_input_error(s, done.error());
        } else if (!done.value()) {
            if (auto body = msg::encode_special_result(special->key, false))
                (void)queue_message(s, msg::code_byte(MessageCode::Control), *body);
        }
        return Outcome::Continue;
    }
    auto injected = input::inject_event(*s.shared->services.input, *event, screen_count(*s.shared));
    if (!injected) {
        report_input_error(s, injected.error());
        return Outcome::Continue;
    }
    // Capture soon, so that the controller sees the effect of its input.
    capture::poke_capture(s.shared->services.capture);
    return Outcome::Continue;
}

Outcome on_clipboard(ActiveSession& s, std::span<const std::uint8_t> message, Instant now) {
    if (s.shared->settings.features.view_only || !input_gate(s, now)) return Outcome::Continue;
    if (message.size() > CLIPBOARD_MESSAGE_MAX) return Outcome::ProtocolViolation;
    auto text = msg::decode_clipboard(message.subspan(1));
    if (!text) return Outcome::ProtocolViolation;
    apply_clipboard(s, *text);
    return Outcome::Continue;
}

// The control message: its members are carried out in their fixed order.
Outcome on_control(ActiveSession& s, std::span<const std::uint8_t> payload, Instant now) {
    auto decoded = msg::decode_control(payload);
    if (!decoded) return Outcome::ProtocolViolation;
    msg::ControlMessage& c = *decoded;
    if (c.sas) active::handle_sas(s);
    if (c.quality) s.image.quality = *c.quality;
    active::on_control(s, c, now);  // "quic", "frames", "linkReport"
    if (c.keyframe) {
        if (s.video.active) {
            active::request_video_key_frame(s, now);
        } else {
            // The next image of every display is sent whole.
            s.image.force_full = true;
            active::refresh_all(s, now);
        }
    }
    active::handle_control(s, c, now);
    return Outcome::Continue;
}

Outcome on_overlay(ActiveSession& s, std::uint8_t code, std::span<const std::uint8_t> payload) {
    if (!s.shared->settings.features.input_ext) return Outcome::Continue;
    auto event = msg::decode_overlay_input(code, payload);
    if (!event) return Outcome::Continue;
    const std::uint32_t screens = screen_count(*s.shared);
    if (auto* p = std::get_if<msg::RemotePointer>(&*event)) {
        if (p->screen >= screens) return Outcome::Continue;
        s.pointer_overlay = p->visible ? 1 : 0;
    } else if (auto* d = std::get_if<msg::DrawShape>(&*event)) {
        if (d->screen >= screens || s.drawings >= DRAWING_LIMIT) return Outcome::Continue;
        ++s.drawings;
    } else if (std::holds_alternative<msg::DrawClear>(*event)) {
        s.drawings = 0;
    } else if (auto* b = std::get_if<msg::LocalBlock>(&*event)) {
        if (s.shared->settings.features.view_only || !has_control(s)) return Outcome::Continue;
        s.local_block = b->block ? 1 : (b->black ? 1 : 0);
    } else {
        return Outcome::Continue;
    }
    apply_overlay(s, *event);
    return Outcome::Continue;
}

void chat_receive(ActiveSession& s, msg::ChatMessage message) {
    if (auto* m = std::get_if<msg::ChatMsg>(&message)) {
        // The other participants get the line naming its writer, which makes it longer. While
        // anyone else may be in the session, a line whose copy is too long to send could not reach
        // them: it is refused as the invalid message it would be, left unacknowledged, so that its
        // writer never sees it delivered. A writer alone is answered as for any line, as the person
        // at the host reads it (the engine relays no copy that cannot be sent to whoever joined
        // since the last roster came).
        if (!s.alone_in_session) {
            if (auto copy = core::relayable_copy(*m, s.connection, s.participant_name); !copy) {
                log::line(std::string(log::in_language("chat : message refusé, trop long une fois relayé (",
                                                       "chat: message refused, too long once relayed (")) +
                          vexo::format(copy.error()) + ")");
                return;
            }
        }
        send_chat(s, msg::ChatMessage{msg::ChatAck{m->id}});
        if (!s.controller.chat_ids.insert(m->id)) return;  // a duplicate is acknowledged again, not forwarded
    }
    post(*s.shared, core::peer_record::ChatFromController{std::move(message), s.connection});
}

Outcome on_chat(ActiveSession& s, std::span<const std::uint8_t> payload) {
    if (!s.controller.chat_on) return Outcome::Continue;
    auto decoded = msg::decode_chat(payload);
    if (!decoded) {
        log::line(std::string(log::in_language("chat : message invalide écarté (", "chat: invalid message dropped (")) +
                  vexo::format(decoded.error()) + ")");
        return Outcome::Continue;
    }
    if (*decoded) chat_receive(s, std::move(**decoded));
    return Outcome::Continue;
}

Outcome on_rating(ActiveSession& s, std::span<const std::uint8_t> payload) {
    if (!s.controller.rating_on) return Outcome::Continue;
    auto ticket = msg::decode_rating_ticket(payload);
    if (!ticket) {
        log::line(std::string(log::in_language("ticket d'évaluation écarté (", "rating ticket dropped (")) +
                  vexo::format(ticket.error()) + ")");
        return Outcome::Continue;
    }
    post(*s.shared, core::peer_record::RatingTicket{std::move(*ticket), s.connection});
    return Outcome::Continue;
}

Outcome on_files(ActiveSession& s, std::uint8_t code, std::span<const std::uint8_t> payload) {
    if (!s.files.worker) return Outcome::ProtocolViolation;  // the host offers no files
    if (!s.files.worker->submit(code, files::Bytes(payload.begin(), payload.end()))) return Outcome::ProtocolViolation;
    ++s.files.requests_in_flight;
    if (!s.files.replies) s.files.replies = s.files.worker->take_replies();
    return Outcome::Continue;
}

}  // namespace

std::optional<core::SessionEndReason> end_reason(DispatchOutcome outcome) {
    switch (outcome) {
        case Outcome::Continue: return std::nullopt;
        case Outcome::ProtocolViolation: return core::SessionEndReason::ProtocolOrIo;
        case Outcome::Goodbye: return core::SessionEndReason::ClosedByController;
    }
    return core::SessionEndReason::ProtocolOrIo;
}

DispatchOutcome dispatch_message(ActiveSession& s, std::span<const std::uint8_t> message, Instant now) {
    if (message.empty()) return Outcome::ProtocolViolation;
    const std::uint8_t c = message[0];
    const auto p = message.subspan(1);
    // Handed to the session's file worker, which answers later through the reply channel.
    if (msg::is_file_request(c)) return on_files(s, c, p);
    // Every code not listed here (the host's own codes among them) is a violation.
    switch (static_cast<MessageCode>(c)) {
        case MessageCode::Input: return on_input(s, p, now);
        case MessageCode::Clipboard: return on_clipboard(s, message, now);
        case MessageCode::Control: return on_control(s, p, now);
        case MessageCode::PointerOverlay:
        case MessageCode::Drawing:
        case MessageCode::LocalInputBlock: return on_overlay(s, c, p);
        case MessageCode::FrameAck:
            // A frame acknowledgement for rate control; any other length is ignored.
            if (p.size() == 4)
                active::on_frame_ack(s, (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                          (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]),
                                    now);
            return Outcome::Continue;
        case MessageCode::Chat: return on_chat(s, p);
        case MessageCode::Rating: return on_rating(s, p);
        case MessageCode::Probe: {
            const auto answer = active::probe_answer(s.controller.timing_requested, s.shared->settings.started_at, p, now);
            (void)queue_message(s, msg::code_byte(MessageCode::ProbeAnswer), answer);
            return Outcome::Continue;
        }
        case MessageCode::WebRtcSignal:
            // Signalling for a data channel: only announced, and so only valid, with the switch.
            if (!s.shared->settings.features.webrtc) return Outcome::ProtocolViolation;
            active::on_rtc_signal(s, p, now);
            return Outcome::Continue;
        case MessageCode::Participants:
            if (!s.controller.participants_on) return Outcome::ProtocolViolation;
            receive_participants(*s.shared, s.connection, p);
            return Outcome::Continue;
        case MessageCode::MicrophoneAudio:
            // Played only while the microphone is on; a packet that does not decode is dropped.
            if (s.mic) (void)sound::play_controller_mic(*s.mic, p);
            return Outcome::Continue;
        case MessageCode::Goodbye: return Outcome::Goodbye;
        default: return Outcome::ProtocolViolation;
    }
}

bool has_control(const ActiveSession& s) {
    if (!s.control) return true;
    return !s.control->read([&](const context::ControlView& v) { return context::controlled_by_another(v, s.connection); });
}

std::uint32_t screen_count(const context::HostContext& shared) {
    const std::size_t n = shared.services.capture.state.read([](const capture::CaptureState& c) { return c.screens.size(); });
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(n, 1, 16));
}

void send_chat(ActiveSession& s, const msg::ChatMessage& message) {
    auto body = msg::encode_chat(message);
    if (!body) {
        log::line(std::string(log::in_language("chat : envoi impossible (", "chat: cannot send (")) + vexo::format(body.error()) +
                  ")");
        return;
    }
    (void)queue_message(s, msg::code_byte(MessageCode::Chat), *body);
}

void forward_chat(ActiveSession& s, const msg::ChatMessage& message) {
    if (!s.controller.chat_on) return;
    if (auto* r = std::get_if<msg::ChatRead>(&message); r && !s.controller.chat_ids.contains(r->id)) return;
    send_chat(s, message);
}

void take_participants(ActiveSession& s, const msg::ParticipantsMessage& message) {
    if (auto* roster = std::get_if<msg::participants::Roster>(&message))
        s.alone_in_session = std::ranges::all_of(roster->peers, [&](const msg::Peer& p) { return p.id == roster->you; });
    send_participants(s, message);
}

void send_participants(ActiveSession& s, const msg::ParticipantsMessage& message) {
    if (!s.controller.participants_on) return;
    auto body = msg::encode_participants(message);
    if (!body) {
        log::line(std::string(log::in_language("participants : envoi impossible (", "participants: cannot send (")) +
                  vexo::format(body.error()) + ")");
        return;
    }
    (void)queue_message(s, msg::code_byte(MessageCode::Participants), *body);
}

void send_power_notice(ActiveSession& s, msg::PowerKind kind) {
    if (!s.shared->settings.features.host_power) return;
    const auto body = msg::encode_power_kind(kind);
    (void)queue_message(s, msg::code_byte(MessageCode::PowerNotice), body);
}

void send_record_state(ActiveSession& s, msg::RecordAction state) {
    auto body = msg::encode_record_state(state);
    if (!body) {
        log::line(std::string(log::in_language("record : envoi impossible (", "record: cannot send (")) + vexo::format(body.error()) +
                  ")");
        return;
    }
    (void)queue_message(s, msg::code_byte(MessageCode::Control), *body);
}

void send_system_sound(ActiveSession& s, const SoundChunk& chunk) {
    if (s.outgoing.control_queued() >= SOUND_QUEUE_LIMIT) {
        ++s.sound.blocks_dropped;
        return;
    }
    const std::size_t length = chunk.pcm.size() / 4 * 4;
    for (std::size_t at = 0, k = 0; at < length; at += SOUND_PIECE_MAX, ++k) {
        const std::size_t n = std::min(SOUND_PIECE_MAX, length - at);
        // 4,096 sample frames per full piece at 48 kHz.
        const std::uint64_t offset = static_cast<std::uint64_t>(4096 * k) * 1'000'000 / 48'000;
        const std::uint64_t t = chunk.timestamp_us > std::numeric_limits<std::uint64_t>::max() - offset
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : chunk.timestamp_us + offset;
        auto body = msg::encode_audio(s.sound.next_sequence, t, 0, std::span(chunk.pcm).subspan(at, n));
        if (!body) continue;
        (void)queue_message(s, msg::code_byte(MessageCode::SystemSound), *body);
        ++s.sound.next_sequence;
        ++s.sound.blocks_sent;
        s.sound.bytes_sent += n;
    }
}

void apply_clipboard(ActiveSession& s, const std::string& text) {
    context::HostContext& shared = *s.shared;
    bool applied = false;
    if (s.access.read([](const context::AccessView& v) { return v.permissions.contains(access::Permission::Clipboard); })) {
        device_policy::ClipboardContent content;
        content.text = text;
        if (device_policy::clipboard_receive_allowed(shared.settings.clipboard_policy, content) && shared.services.clipboard) {
            if (shared.services.clipboard->with([&](auto& board) { return board && board->set_text(text); })) {
                s.last_clipboard = text;  // so that the poll does not send it back
                applied = true;
            }
        }
    }
    std::uint64_t characters = 0;
    for (unsigned char ch : text)
        if ((ch & 0xC0) != 0x80) ++characters;
    core::emit_event(shared.links.events, core::event::ClipboardApplied{characters, applied});
}

void report_input_error(ActiveSession& s, const platform::PlatformError& error) {
    if (s.controller.input_error_reported) return;
    s.controller.input_error_reported = true;
    core::emit_event(s.shared->links.events, core::event::Notice{core::event::NoticeKind::Input,
                                                                   std::string(platform::display_text(error))});
}

void receive_participants(context::HostContext& shared, core::ConnectionId connection,
                          std::span<const std::uint8_t> payload) {
    auto decoded = msg::decode_participants(payload);
    if (!decoded) {
        log::line(std::string(log::in_language("participants : message invalide écarté (", "participants: invalid message dropped (")) +
                  vexo::format(decoded.error()) + ")");
        return;
    }
    if (!*decoded) return;
    core::peer_record::ParticipantsRequest request;
    request.message = std::move(**decoded);
    request.connection = connection;
    post(shared, core::PeerToEngine(std::move(request)));
}

std::optional<core::SessionEndReason> handle_file_replies(ActiveSession& s, FileReplyBatch batch) {
    for (auto& m : batch.messages)
        if (!s.outgoing.queue_message(std::move(m))) s.queue_overflowed = true;
    for (auto& e : batch.events) core::emit_event(s.shared->links.events, core::event::FileTransfer{std::move(e)});
    if (batch.fatal) return core::SessionEndReason::ProtocolOrIo;
    return std::nullopt;
}

void drop_unserved(ActiveSession& s, std::uint8_t code) {
    if (s.controller.unserved_noted.test(code)) return;
    s.controller.unserved_noted.set(code);
    log::line("message " + std::to_string(code) +
              std::string(log::in_language(" du contrôleur écarté : service absent de cet hôte",
                                           " from the controller dropped: no such service on this host")));
}

}  // namespace zanur::host::session::active
