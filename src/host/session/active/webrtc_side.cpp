#include "host/session/active/webrtc_side.hpp"

#include <limits>

#include <boost/asio/ip/address_v4.hpp>

#include "common/log.hpp"
#include "host/core/engine_clock.hpp"
#include "host/input/release.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/probe_answer.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/video_path.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace {

namespace sig = vexo::messages::rtc_signal;
using vexo::messages::MessageCode;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t SIGNAL_CODE = static_cast<std::uint8_t>(MessageCode::WebRtcSignal);

std::string reason_name(CloseReason reason) {
    return std::string(sig::reason_text(static_cast<sig::RtcReason>(reason)));
}

void queue_signal(ActiveSession& s, const sig::RtcSignal& signal) {
    auto body = sig::encode(signal);
    if (body) (void)queue_message(s, SIGNAL_CODE, *body);
}

WebRtcAttempt* current(ActiveSession& s) {
    return s.webrtc && s.webrtc->attempt ? &*s.webrtc->attempt : nullptr;
}

webrtc::DriverHandle start_driver(ActiveSession& s, std::string offer) {
    context::HostContext& shared = *s.shared;
    if (s.start_webrtc) return s.start_webrtc(std::move(offer));
    std::vector<boost::asio::ip::address_v4> addresses;
    for (const std::uint32_t a : shared.settings.config.webrtc_addresses) addresses.emplace_back(a);
    return webrtc::spawn_driver(shared.services.executor, std::move(addresses), shared.settings.config.webrtc_observer, std::move(offer));
}

void on_offer(ActiveSession& s, std::uint32_t tid, std::string sdp, Instant now) {
    WebRtcState& w = *s.webrtc;
    // A repeated or older offer is a late copy of one already handled.
    if (tid <= w.highest_tid) return;
    w.highest_tid = tid;
    if (w.attempt || w.attempts_started >= WEBRTC_ATTEMPT_LIMIT) {
        queue_signal(s, sig::Fail{tid, sig::RtcReason::Busy});
        return;
    }
    ++w.attempts_started;
    w.attempt.emplace(WebRtcAttempt{tid, start_driver(s, std::move(sdp)), {}, {}, now, false});
}

// A message that came over the data channel and passed the checks.
void on_channel_message(ActiveSession& s, const Bytes& message, Instant now) {
    const std::uint8_t code = message[0];
    if (code == static_cast<std::uint8_t>(MessageCode::FrameAck)) {
        // An acknowledgement shortens the wait for the older frames still unacknowledged, so
        // that a piece the unreliable channel lost is counted soon.
        if (message.size() == 5) {
            if (WebRtcAttempt* a = current(s)) {
                const std::uint32_t id = (std::uint32_t(message[1]) << 24) | (std::uint32_t(message[2]) << 16) |
                                         (std::uint32_t(message[3]) << 8) | std::uint32_t(message[4]);
                webrtc::ack_until(a->sent, id, now);
            }
        }
        (void)dispatch_message(s, message, now);
        return;
    }
    if (code == static_cast<std::uint8_t>(MessageCode::Probe)) {
        // A probe over the channel is answered over the channel: it measures that path.
        WebRtcAttempt* a = current(s);
        if (!a) return;
        const std::span<const std::uint8_t> payload(message.data() + 1, message.size() - 1);
        Bytes answer{static_cast<std::uint8_t>(MessageCode::ProbeAnswer)};
        const auto body = probe_answer(s.controller.timing_requested, s.shared->settings.started_at, payload, now);
        answer.insert(answer.end(), body.begin(), body.end());
        a->driver.queue_small(std::move(answer));
        return;
    }
    // Only the session link ends a session: a goodbye here is not acted on.
    if (dispatch_message(s, message, now) == DispatchOutcome::ProtocolViolation)
        fall_back_to_stream(s, CloseReason::Protocol, now);
}

void on_data_message(ActiveSession& s, Bytes message, Instant now) {
    WebRtcAttempt& a = *current(s);
    if (webrtc::requires_stream(message, webrtc::Direction::ControllerToHost)) {
        fall_back_to_stream(s, CloseReason::Protocol, now);
        return;
    }
    a.last_receive = now;
    if (s.last_activity) s.last_activity->store(core::engine_ms(s.shared->settings.started_at, now));
    switch (webrtc::buffer_message(a.window, message, now)) {
        case webrtc::BufferResult::Held: return;
        case webrtc::BufferResult::Rejected: fall_back_to_stream(s, CloseReason::Protocol, now); return;
        case webrtc::BufferResult::PassedThrough: on_channel_message(s, message, now); return;
    }
}

void on_use(ActiveSession& s, Instant now) {
    WebRtcAttempt* a = current(s);
    if (!a || a->in_use) return;
    a->in_use = true;
    a->last_receive = now;
    const std::uint32_t tid = a->tid;
    // What the controller sent before the switch is applied now, in the order it came.
    for (const Bytes& message : webrtc::window_reset(a->window)) {
        on_channel_message(s, message, now);
        a = current(s);
        if (!a || a->tid != tid) return;  // one of them gave the attempt up
    }
    // The channel's first frame must stand on its own.
    if (s.video.active) request_video_key_frame(s, now);
}

}  // namespace

void on_rtc_signal(ActiveSession& s, std::span<const std::uint8_t> body, Instant now) {
    auto decoded = sig::decode(body);
    if (!decoded) {
        log::line(log::in_language("WebRTC : message invalide écarté", "WebRTC: invalid message dropped"));
        fall_back_to_stream(s, CloseReason::Protocol, now);
        return;
    }
    if (!*decoded) return;  // a kind this host does not know
    sig::RtcSignal& signal = **decoded;
    if (!s.webrtc) s.webrtc = std::make_shared<WebRtcState>();
    if (auto* offer = std::get_if<sig::Offer>(&signal)) {
        on_offer(s, offer->id, std::move(offer->sdp), now);
        return;
    }
    WebRtcAttempt* a = current(s);
    if (!a) return;
    if (auto* cand = std::get_if<sig::Cand>(&signal)) {
        if (cand->id == a->tid) a->driver.add_remote_candidate(std::move(cand->candidate));
    } else if (auto* use = std::get_if<sig::Use>(&signal)) {
        if (use->id == a->tid) on_use(s, now);
    } else {
        std::optional<std::pair<std::uint32_t, sig::RtcReason>> end;
        if (auto* fail = std::get_if<sig::Fail>(&signal)) end.emplace(fail->id, fail->reason);
        if (auto* close = std::get_if<sig::Close>(&signal)) end.emplace(close->id, close->reason);
        if (!end || end->first != a->tid) return;  // "answer" and "done" are the host's own
        if (end->second != sig::RtcReason::User)
            log::line(std::string(log::in_language("WebRTC : fin demandée par le pair (", "WebRTC: end asked by the peer (")) +
                      std::string(sig::reason_text(end->second)) + ")");
        fall_back_to_stream(s, std::nullopt, now);
    }
}

bool poll_webrtc_driver(ActiveSession& s, Instant now) {
    WebRtcAttempt* a = current(s);
    if (!a) return false;
    auto event = a->driver.events().try_recv();
    if (!event) {
        if (event.error() != RecvError::closed) return false;
        fall_back_to_stream(s, CloseReason::Lost, now);  // the driver ended without saying why
        return true;
    }
    if (auto* answer = std::get_if<webrtc::DriverAnswer>(&*event)) {
        auto body = sig::encode(sig::Answer{a->tid, std::move(answer->sdp)});
        if (!body) {
            fall_back_to_stream(s, CloseReason::Sdp, now);
            return true;
        }
        // Every host candidate is in the answer, so "done" follows at once.
        (void)queue_message(s, SIGNAL_CODE, *body);
        queue_signal(s, sig::Done{a->tid});
    } else if (auto* rt = std::get_if<webrtc::DriverRtMessage>(&*event)) {
        on_data_message(s, std::move(rt->data), now);
    } else if (std::holds_alternative<webrtc::DriverVideoMessage>(*event)) {
        // "video" carries frame pieces from the host only; a controller that writes on it does
        // not speak this protocol.
        fall_back_to_stream(s, CloseReason::Protocol, now);
    } else if (auto* closed = std::get_if<webrtc::DriverClosed>(&*event)) {
        fall_back_to_stream(s, closed->reason, now);
    }
    return true;
}

void fall_back_to_stream(ActiveSession& s, std::optional<CloseReason> reason, Instant now) {
    if (!current(s)) return;
    WebRtcState& w = *s.webrtc;
    // Dropping the attempt at the end of this function ends its driver task.
    const WebRtcAttempt attempt = std::move(*w.attempt);
    w.attempt.reset();
    if (reason) {
        const auto why = static_cast<sig::RtcReason>(*reason);
        if (attempt.in_use) {
            queue_signal(s, sig::Close{attempt.tid, why});
            log::line(std::string(log::in_language("WebRTC : repli sur le flux VEXO (", "WebRTC: falling back to the VEXO stream (")) +
                      reason_name(*reason) + "), " + std::to_string(w.frames_lost) +
                      std::string(log::in_language(" images perdues sur video", " frames lost on video")));
        } else {
            queue_signal(s, sig::Fail{attempt.tid, why});
            log::line(std::string(log::in_language("WebRTC : tentative ", "WebRTC: attempt ")) + std::to_string(attempt.tid) +
                      std::string(log::in_language(" abandonnée (", " given up (")) + reason_name(*reason) + ")");
            return;
        }
    }
    if (!attempt.in_use) return;
    // Input from the channel may have stopped in the middle of a stroke.
    if (s.shared->services.input) input::release_pressed(*s.shared->services.input);
    for (const std::uint32_t id : webrtc::tracked_ids(attempt.sent)) s.rate.estimator.drop_frame(id);
    // The in-band stream starts again from a picture that stands on its own.
    if (s.video.active) {
        request_video_key_frame(s, now);
    } else {
        s.image.force_full = true;
        refresh_all(s, now);
    }
    account_blocked(s, session_us(s, now));
}

std::optional<Instant> webrtc_deadline(const ActiveSession& s) {
    if (!s.webrtc || !s.webrtc->attempt) return std::nullopt;
    const WebRtcAttempt& a = *s.webrtc->attempt;
    std::optional<Instant> best = webrtc::window_deadline(a.window);
    const auto take = [&](std::optional<Instant> t) {
        if (t && (!best || *t < *best)) best = t;
    };
    take(webrtc::earliest_deadline(a.sent));
    if (a.in_use) take(a.last_receive + WEBRTC_SILENCE_LIMIT);
    return best;
}

void webrtc_timers(ActiveSession& s, Instant now) {
    WebRtcAttempt* a = current(s);
    if (!a) return;
    if (!a->in_use && webrtc::window_expired(a->window, now)) {
        fall_back_to_stream(s, CloseReason::Protocol, now);
        return;
    }
    if (a->in_use && now >= a->last_receive + WEBRTC_SILENCE_LIMIT) {
        fall_back_to_stream(s, CloseReason::Lost, now);
        return;
    }
    const auto lost = webrtc::expired_ids(a->sent, now);
    if (lost.empty()) return;
    WebRtcState& w = *s.webrtc;
    const std::uint64_t total = std::uint64_t(w.frames_lost) + lost.size();
    w.frames_lost = std::uint32_t(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
    for (const std::uint32_t id : lost) s.rate.estimator.drop_frame(id);
    account_blocked(s, session_us(s, now));
}

bool webrtc_in_use(const ActiveSession& s) { return s.webrtc && s.webrtc->attempt && s.webrtc->attempt->in_use; }

void set_webrtc_waker(ActiveSession& s, const WakeHandle& wake) {
    if (WebRtcAttempt* a = current(s)) a->driver.events().set_waker(wake);
}

bool send_frame_on_channel(ActiveSession& s, std::uint32_t frame_id, std::span<const std::uint8_t> message,
                           std::int64_t capture_us, bool app_limited, std::int64_t now_us) {
    WebRtcAttempt* a = current(s);
    if (!a) return false;
    auto pieces = webrtc::split_pieces(frame_id, message);
    if (!pieces) return false;
    s.rate.estimator.on_frame_sent(frame_id, std::int64_t(message.size()), now_us, app_limited);
    // Nothing waits behind the session's own write buffer: the frame leaves now.
    s.rate.estimator.mark_frame(frame_id, now_us);
    if (s.controller.timing_requested) pieces->insert(pieces->begin(), webrtc::encode_record13(frame_id, capture_us));
    webrtc::track_sent(a->sent, frame_id);
    a->driver.queue_pieces(std::move(*pieces));
    return true;
}

}  // namespace zanur::host::session::active
