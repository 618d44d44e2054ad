#include "host/session/session.hpp"

#include "link/link_connection.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "host/core/engine_clock.hpp"
#include "host/core/relayed_chat.hpp"
#include "host/session/active/active_loop.hpp"
#include "host/session/active/announce.hpp"
#include "host/session/active/end_report.hpp"
#include "host/session/handshake.hpp"
#include "host/session/session_text.hpp"
#include "host/session/waits.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session {

namespace asio = boost::asio;
using core::RefusalReason;
using core::SessionEndReason;
using core::peer_record::EndOrigin;

namespace {

constexpr std::uint8_t code_waiting = 2;
constexpr std::uint8_t code_auth_reply = static_cast<std::uint8_t>(vexo::messages::MessageCode::AuthenticationResult);

std::uint8_t byte(RefusalReason r) { return static_cast<std::uint8_t>(r); }

void post_ended(context::HostContext& shared, core::ConnectionId id, SessionEndReason reason, EndOrigin origin) {
    core::PeerToEngine r = core::peer_record::ConnectionEnded{id, reason, origin};
    (void)core::post_to_engine(shared.links.peer_records, std::move(r));
}

bool is_device_label(std::string_view key) { return key.size() >= 7 && key.starts_with("device:"); }

// The reply [0][reason], written after a refusal; the write side is then shut.
asio::awaitable<void> refuse_and_close(SessionIo& io, vexo::channel::ChannelKeys& keys, std::uint8_t reason) {
    const auto body = vexo::messages::encode_auth_reply(false, reason, nullptr);
    (void)co_await send_message(*io.transport, keys, code_auth_reply, body);
    (void)co_await io.transport->shutdown();
}

// Frames, commands the wait does not care about: dropped, and the wait goes on.
bool ignorable(const core::EngineToPeer& order) {
    return std::holds_alternative<core::to_peer::Chat>(order) ||
           std::holds_alternative<core::to_peer::RecordState>(order) ||
           std::holds_alternative<core::to_peer::Participants>(order) ||
           std::holds_alternative<core::to_peer::PowerNotice>(order);
}

}  // namespace

asio::awaitable<bool> send_message(net::ByteTransport& out, vexo::channel::ChannelKeys& keys, std::uint8_t code,
                                   std::span<const std::uint8_t> payload) {
    co_return co_await send_sealed(out, keys, code, payload);
}

asio::awaitable<ActiveEnd> end_at_once(ActiveContext&) { co_return ActiveEnd{}; }

asio::awaitable<void> run_active_phase(ActiveContext& c) {
    auto s = active::new_session(c.args.connection, c.peer.keys, c.args.shared, c.args.record, c.args.commands, c.io.time);
    c.peer.keys = vexo::channel::ChannelKeys{};  // the active state holds the only copy now
    s->start_webrtc = c.args.seams.start_webrtc;
    s->last_activity = c.args.last_activity;
    s->device_key_present = c.args.device_key.has_value();
    s->sas = c.peer.sas;
    s->participant_name = core::participant_name(c.peer.name, c.args.peer_label);
    const auto start = s->start;
    SessionEndReason reason = SessionEndReason::ProtocolOrIo;
    if (active::announce(*s, s->time->now())) reason = co_await active::run_active_loop(s, c.io);
    active::EndValues values;
    values.transport_label = c.transport_label;
    values.peer_label = c.args.peer_label;
    values.start = start;
    values.inactivity_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(c.args.shared->settings.config.inactivity_timeout).count();
    co_await active::end_session(s, c.io, reason, values);
}

asio::awaitable<void> spawn_session(SessionArgs args) {
    auto shared = args.shared;
    const auto id = args.connection;
    try {
        co_await run_session(args);
    } catch (const std::exception& e) {
        log::line(std::string("session ") + std::to_string(id) +
                  std::string(log::in_language(" : erreur inattendue (", ": unexpected error (")) + e.what() + ")");
    }
    // Release happens when `args` goes with this frame; the engine hears of the end once.
    post_ended(*shared, id, SessionEndReason::ProtocolOrIo, EndOrigin::TaskReturned);
}

namespace {

// What the controller has been told and the local user asked before the session is active.
struct Progress {
    bool notice_sent = false;  // the "waiting" notice
    bool asked_user = false;   // the local user consented to the unattended access
};

// Unattended access has neither a temporary code nor resumable sessions.
void forget_attended_inputs(SessionArgs& args) {
    if (args.temporary_code) core::wipe_capacity(*args.temporary_code);
    args.temporary_code.reset();
    args.device_key.reset();
}

// The secure channel and the controller's authentication, within the handshake time; a failure
// is logged (a handshake left unfinished counts against the address).
asio::awaitable<std::optional<AcceptedPeer>> handshake(SessionArgs& args, SessionIo& io, std::string_view label) {
    context::HostContext& shared = *args.shared;
    std::optional<core::Key32> resume_key;
    if (!args.temporary_code && args.device_key) resume_key = *args.device_key;
    const auto deadline = io.time->now() + shared.settings.config.handshake_timeout;
    AcceptInputs inputs{args.host_binding_signer, args.temporary_code, resume_key, args.shared, args.peer_label,
                        args.peer_key, &args.admission};
    if (args.temporary_code) core::wipe_capacity(*args.temporary_code);
    args.temporary_code.reset();
    auto accepted = co_await accept(std::move(inputs), io, deadline);
    if (accepted) {
        io.transport->peer_authenticated();
        co_return std::move(*accepted);
    }
    const auto& f = accepted.error();
    if (f.end == AcceptEnd::TimedOut) {
        (void)shared.tables.lockout.with([&](vexo::channel::LockoutTracker& l) {
            return l.record_address_failure(args.peer_key, lockout_clock(shared));
        });
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(shared.settings.config.handshake_timeout).count();
        log::line(std::string(log::in_language("connexion ", "connection ")) + std::string(label) + " (" + args.peer_label +
                  std::string(log::in_language(") : poignée de main inachevée en ", "): handshake unfinished in ")) +
                  std::to_string(secs) + std::string(log::in_language(" s, coupée (échec compté)", " s, cut (failure counted)")));
    } else if (f.worth_logging()) {
        log::line(std::string(log::in_language("connexion ", "connection ")) + std::string(label) + " (" + args.peer_label +
                  std::string(log::in_language(") close avant authentification (", ") closed before authentication (")) +
                  std::string(f.text) + ")" +
                  quic_suffix(args.record.link ? args.record.link->close_reason_text() : args.record.quic_close_reason));
    }
    co_return std::nullopt;
}

// The unattended access asks the local user: the controller is told to wait, the engine asks,
// and a refusal, the user's or the deadline's, is shown and answered. False when the session
// ends here.
asio::awaitable<bool> ask_local_user(SessionArgs& args, SessionIo& io, AcceptedPeer& peer, Progress& progress) {
    context::HostContext& shared = *args.shared;
    if (!co_await send_message(*io.transport, peer.keys, code_waiting, std::span<const std::uint8_t>())) co_return false;
    progress.notice_sent = true;
    auto [reply, answer] = oneshot<core::ConsentAnswer>::channel();
    core::PeerToEngine request = core::peer_record::ConsentRequest{
        peer.name, std::string(peer.unattended->record.first_text()), peer.unattended->device_id, args.connection,
        std::move(reply)};
    if (!core::post_to_engine(shared.links.peer_records, std::move(request))) co_return false;
    WaitRecord<core::ConsentAnswer> wait{std::move(answer), io.time->now() + shared.settings.config.consent_timeout};
    const auto w = co_await wait_for_answer(wait, io, ignorable);
    wait.answer = oneshot<core::ConsentAnswer>::Receiver();  // a late answer finds it closed
    std::optional<std::pair<RefusalReason, std::string_view>> refusal;
    switch (w.kind) {
        case WaitEnd::answer:
            if (!w.answer) refusal.emplace(RefusalReason::Busy, "busy");  // the engine let it go
            else if (*w.answer == core::ConsentAnswer::Refuse) refusal.emplace(RefusalReason::DeniedByUser, "denied_by_user");
            else progress.asked_user = true;
            break;
        case WaitEnd::deadline:
            refusal.emplace(RefusalReason::Timeout, "consent_timeout");
            break;
        default:
            // Stopped, replaced or the engine gone: the session ends silently; so it does when
            // the controller speaks, as it must stay silent while the user decides.
            co_return false;
    }
    if (!refusal) co_return true;
    core::emit_event(shared.links.events, core::event::ConnectionRefused{args.peer_label, peer.name, refusal->first});
    core::emit_event(shared.links.events,
                     core::event::AccessOutcome{args.peer_label, peer.unattended->device_id.value_or(""), std::nullopt,
                                                std::string(refusal->second), 0});
    co_await refuse_and_close(io, peer.keys, byte(refusal->first));
    co_return false;
}

// The engine's attach request for this controller.
core::AttachRequest attach_request(SessionArgs& args, const AcceptedPeer& peer, bool had_code,
                                   oneshot<core::AttachAnswer>::Sender reply) {
    core::AttachRequest request;
    request.label = args.peer_label;
    request.name = peer.name.empty() ? args.peer_label : peer.name;
    const auto rk = remote_key(args.peer_key);
    request.caller_key.assign(rk.begin(), rk.end());
    request.second_label = args.peer_label;
    request.connection = args.connection;
    request.reply = std::move(reply);
    request.device_admission = is_device_label(args.peer_key);
    request.temporary_code = had_code;
    request.device_key = args.device_key;
    // The person compares these words with the technician before consenting; a direct
    // connection is checked by its address instead.
    if (request.device_admission && peer.sas) request.words.assign(peer.sas->words.begin(), peer.sas->words.end());
    return request;
}

// The attach wait lets by every order but a stop or a replacement.
bool not_for_attach(const core::EngineToPeer& order) {
    return !std::holds_alternative<core::to_peer::Stop>(order) && !std::holds_alternative<core::to_peer::Replaced>(order);
}

// What the end of the attach wait means for the session.
struct AttachVerdict {
    bool accepted = false;
    std::optional<RefusalReason> refusal;
    bool show_refusal = false;
    SessionEndReason end_reason = SessionEndReason::ProtocolOrIo;
};

AttachVerdict attach_verdict(const WaitOutcome<core::AttachAnswer>& w) {
    AttachVerdict v;
    switch (w.kind) {
        case WaitEnd::answer:
            if (!w.answer) {  // the engine let it go unanswered
                v.end_reason = SessionEndReason::EngineStopped;
            } else if (*w.answer == core::attach_accepted) {
                v.accepted = true;
            } else {
                v.refusal = **w.answer;
                v.show_refusal = *v.refusal != RefusalReason::DeniedByUser && *v.refusal != RefusalReason::Busy;
            }
            break;
        case WaitEnd::deadline:
            v.refusal = RefusalReason::Timeout;
            v.show_refusal = true;
            v.end_reason = SessionEndReason::RequestExpired;
            break;
        case WaitEnd::frame:
            if (w.item && std::holds_alternative<EndOfStream>(*w.item)) v.end_reason = SessionEndReason::ConnectionLost;
            break;
        case WaitEnd::order:
            if (!w.order) {
                v.end_reason = SessionEndReason::EngineStopped;
            } else if (auto* stop = std::get_if<core::to_peer::Stop>(&*w.order)) {
                v.refusal = RefusalReason::DeniedByUser;
                v.end_reason = stop->reason;
            } else if (std::holds_alternative<core::to_peer::Replaced>(*w.order)) {
                v.end_reason = SessionEndReason::Replaced;
            }
            break;
        case WaitEnd::no_branch_left:
            break;
    }
    return v;
}

// Asks the engine to attach the controller (or to resume its session) and waits for the
// answer; a refusal is answered and the end reported. False when the session ends here.
asio::awaitable<bool> attach(SessionArgs& args, SessionIo& io, AcceptedPeer& peer, bool had_code, Progress& progress) {
    context::HostContext& shared = *args.shared;
    auto [reply, answer] = oneshot<core::AttachAnswer>::channel();
    core::AttachRequest request = attach_request(args, peer, had_code, std::move(reply));
    core::PeerToEngine record =
        peer.kind == 1
            ? core::PeerToEngine(core::peer_record::Resume{peer.resume_key, peer.generation, std::move(request)})
            : core::PeerToEngine(core::peer_record::Attach{std::move(request)});
    if (!core::post_to_engine(shared.links.peer_records, std::move(record))) co_return false;

    if (!progress.notice_sent) {
        if (!co_await send_message(*io.transport, peer.keys, code_waiting, std::span<const std::uint8_t>())) {
            post_ended(shared, args.connection, SessionEndReason::ProtocolOrIo, EndOrigin::BeforeActive);
            co_return false;
        }
        progress.notice_sent = true;
    }

    WaitRecord<core::AttachAnswer> wait{std::move(answer), io.time->now() + shared.settings.config.attach_timeout};
    const auto w = co_await wait_for_answer(wait, io, not_for_attach);
    wait.answer = oneshot<core::AttachAnswer>::Receiver();
    const AttachVerdict v = attach_verdict(w);
    if (v.accepted) co_return true;
    if (v.refusal) {
        if (*v.refusal != RefusalReason::DeniedByUser && *v.refusal != RefusalReason::Timeout &&
            *v.refusal != RefusalReason::Busy)
            log::line(std::string(log::in_language("demande de ", "request from ")) + args.peer_label +
                      std::string(log::in_language(" refusée (", " refused (")) + std::string(core::debug_name(*v.refusal)) + ")");
        if (v.show_refusal)
            core::emit_event(shared.links.events, core::event::ConnectionRefused{args.peer_label, peer.name, *v.refusal});
        co_await refuse_and_close(io, peer.keys, byte(*v.refusal));
    }
    post_ended(shared, args.connection, v.end_reason, EndOrigin::BeforeActive);
    co_return false;
}

// The controller is told it is in (with the host's proof), a device's session is kept for a
// later resume, and the engine and the window hear the session is active. False when the
// session ends here.
asio::awaitable<bool> confirm_acceptance(SessionArgs& args, SessionIo& io, AcceptedPeer& peer, const Progress& progress) {
    context::HostContext& shared = *args.shared;
    io.pump.set_max_payload(vexo::channel::max_payload_after_auth);
    {
        std::array<std::uint8_t, 32> proof{};
        std::copy(peer.server_proof.span().begin(), peer.server_proof.span().end(), proof.begin());
        const auto body = vexo::messages::encode_auth_reply(true, 0, &proof);
        vexo::channel::wipe(proof);
        if (!co_await send_message(*io.transport, peer.keys, code_auth_reply, body)) {
            post_ended(shared, args.connection, SessionEndReason::ProtocolOrIo, EndOrigin::BeforeActive);
            co_return false;
        }
    }
    if (args.device_key) {
        auto reg = shared.tables.registry.lock();
        context::InsertRequest q;
        q.resume = peer.kind == 1;
        q.resume_generation = peer.generation;
        std::string_view key_text = args.peer_key;
        if (key_text.starts_with("device:")) key_text.remove_prefix(7);
        q.key_text = std::string(key_text);
        if (!peer.name.empty()) q.name = peer.name;
        q.verifier = peer.verifier;
        q.key = *args.device_key;
        q.connection = args.connection;
        q.request_pending = shared.links.access_view.get().request_pending;
        peer.generation = reg->insert(std::move(q), std::chrono::steady_clock::now());
    }
    peer.verifier.reset();
    {
        core::PeerToEngine active = core::peer_record::SessionActive{args.peer_label, peer.name, args.connection};
        (void)core::post_to_engine(shared.links.peer_records, std::move(active));
    }
    if (peer.unattended) {
        core::emit_event(shared.links.events, core::event::AccessOutcome{args.peer_label,
                                                                         peer.unattended->device_id.value_or(""),
                                                                         std::nullopt, "ok", 1});
        core::emit_event(shared.links.events,
                         core::event::UnattendedSession{peer.name, peer.unattended->record, progress.asked_user});
    }
    co_return true;
}

// The active phase, then the end: the write side shut and the end reported.
asio::awaitable<void> run_active(SessionArgs& args, SessionIo& io, AcceptedPeer& peer, std::string_view label) {
    log::line(std::string(log::in_language("[protocole] session active avec ", "[protocol] session active with ")) +
              args.peer_label + " via " + std::string(label));
    if (args.last_activity)
        args.last_activity->store(core::engine_ms(args.shared->settings.started_at, io.time->now()));
    ActiveContext active{args, io, peer, label};
    if (!args.seams.active_phase) {
        co_await run_active_phase(active);
        co_return;
    }
    ActiveEnd end;
    {
        auto phase = args.seams.active_phase;
        end = co_await phase(active);
    }
    if (end.goodbye) {
        const std::uint8_t goodbye[1] = {static_cast<std::uint8_t>(*end.goodbye)};
        (void)co_await send_message(*io.transport, peer.keys,
                                    static_cast<std::uint8_t>(vexo::messages::MessageCode::Goodbye), goodbye);
    }
    (void)co_await io.transport->shutdown();
    post_ended(*args.shared, args.connection, end.reason, EndOrigin::ActiveEnded);
}

}  // namespace

asio::awaitable<void> run_session(SessionArgs& args) {
    const std::string_view label = transport_label(args.record);
    log::line(std::string(log::in_language("[protocole] connexion entrante de ", "[protocol] incoming connection from ")) +
              args.peer_label + " via " + std::string(label));
    if (args.shared->settings.unattended_mode) forget_attended_inputs(args);
    const bool had_code = args.temporary_code.has_value();
    SessionIo io(co_await asio::this_coro::executor, args.transport, args.commands, args.time);

    auto accepted = co_await handshake(args, io, label);
    if (!accepted) co_return;
    AcceptedPeer& peer = *accepted;
    Progress progress;
    if (peer.unattended && peer.unattended->ask_user) {
        const bool consented = co_await ask_local_user(args, io, peer, progress);
        if (!consented) co_return;
    }
    const bool attached = co_await attach(args, io, peer, had_code, progress);
    if (!attached) co_return;
    const bool confirmed = co_await confirm_acceptance(args, io, peer, progress);
    if (!confirmed) co_return;
    co_await run_active(args, io, peer, label);
}

std::string_view transport_label(const TransportRecord& r) {
    if (r.link) {
        if (r.relayed) return log::in_language("relais UDP", "UDP relay");
        return r.lan ? log::in_language("QUIC direct LAN", "direct QUIC LAN") : log::in_language("QUIC direct", "direct QUIC");
    }
    if (r.relayed) return log::in_language("relais TCP", "TCP relay");
    return r.lan ? "TCP LAN" : log::in_language("TCP direct", "direct TCP");
}

}  // namespace zanur::host::session
