#include "host/session/handshake.hpp"

#include <limits>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/oneshot.hpp"
#include "host/core/engine_clock.hpp"
#include "host/session/session_text.hpp"
#include "host/context/unattended_access.hpp"
#include "vexo/channel/auth.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session {

namespace asio = boost::asio;
using context::HostContext;

namespace {

using Outcome = Result<AcceptedPeer, AcceptFailure>;

Outcome fail(std::string_view text) { return err(AcceptFailure{AcceptEnd::Failed, text}); }
Outcome timed_out() { return err(AcceptFailure{AcceptEnd::TimedOut, {}}); }
Outcome stopped_before_auth() {
    return err(AcceptFailure{AcceptEnd::StoppedBeforeAuth, "arrêt demandé avant l'auth"});
}
Outcome stopped_before_hello() {
    return err(AcceptFailure{AcceptEnd::StoppedBeforeHello, "arrêt demandé avant le clientHello"});
}
Outcome ended_before_hello() {
    return err(AcceptFailure{AcceptEnd::EndedBeforeHello, "fin de flux avant le clientHello"});
}
Outcome left_before_answer() {
    return err(AcceptFailure{AcceptEnd::LeftBeforeAnswer, "client parti avant la réponse à son clientHello"});
}

std::optional<std::string> device_id_of(std::string_view peer_key) {
    constexpr std::string_view prefix = "device:";
    if (!peer_key.starts_with(prefix) || peer_key.size() == prefix.size()) return std::nullopt;
    return std::string(peer_key.substr(prefix.size()));
}

// What the accept knows while it runs; its keys wipe themselves when it ends.
struct Context {
    AcceptInputs& in;
    SessionIo& io;
    Deadline deadline;
    context::HostContext& shared;
    std::optional<std::string> device_id;

    void count_address_failure() {
        (void)shared.tables.lockout.with([&](vexo::channel::LockoutTracker& l) {
            return l.record_address_failure(in.peer_key, lockout_clock(shared));
        });
    }
    // Kind 2 counts against the peer and against everyone; any other kind against the peer only.
    void count_failure(std::uint8_t kind) {
        shared.tables.lockout.with([&](vexo::channel::LockoutTracker& l) {
            if (kind == context::outcome_wrong_proof) l.record_failure(in.peer_key, lockout_clock(shared));
            else (void)l.record_address_failure(in.peer_key, lockout_clock(shared));
        });
        if (shared.services.unattended) shared.services.unattended->report_outcome(device_id, kind);
    }
    void clear_address() {
        shared.tables.lockout.with([&](vexo::channel::LockoutTracker& l) { l.clear_address(in.peer_key); });
    }
    asio::awaitable<void> refuse(std::uint8_t code) { co_await send_refusal(*io.transport, code); }
    // A well-formed proof is in: from now on the connection keeps its place until its verdict.
    void proof_sent() {
        if (in.admission) (void)in.admission->advance(net::AdmissionStage::Proving);
    }
    // A refused connection gives its place up at once, charged to its source unless `blameless`;
    // the refusal's delay is for its answer, not for its place.
    void give_up_place(bool blameless = false) {
        if (in.admission) in.admission->release(blameless);
    }

    // The sealed [0][code] reply to an authentication, after the refusal delay when asked.
    // True when the deadline passed during the delay.
    asio::awaitable<bool> sealed_refusal(vexo::channel::ChannelKeys& keys, std::uint8_t code, bool delay) {
        if (delay && shared.settings.config.refusal_delay.count() > 0) {
            if (co_await sleep_until(io, io.time->now() + shared.settings.config.refusal_delay, deadline))
                co_return true;
        }
        const auto body = vexo::messages::encode_auth_reply(false, code, nullptr);
        if (co_await send_sealed(*io.transport, keys, static_cast<std::uint8_t>(vexo::messages::MessageCode::AuthenticationResult),
                                 body))
            (void)co_await io.transport->flush();
        co_return false;
    }
};

enum class Waited { frame, stopped, ended, failed, timed_out };

struct FrameWait {
    Waited kind = Waited::timed_out;
    vexo::channel::Frame frame{};
};

asio::awaitable<FrameWait> wait_frame(Context& c) {
    auto got = co_await next_frame_or_order(c.io, c.deadline);
    FrameWait out;
    switch (got.kind) {
        case FrameOrOrder::Kind::deadline:
            out.kind = Waited::timed_out;
            break;
        case FrameOrOrder::Kind::order:
            out.kind = Waited::stopped;  // any order, or the channel closing, ends the accept
            break;
        case FrameOrOrder::Kind::frame:
            if (auto* f = std::get_if<vexo::channel::Frame>(&*got.item)) {
                out.kind = Waited::frame;
                out.frame = std::move(*f);
            } else if (std::holds_alternative<EndOfStream>(*got.item)) {
                out.kind = Waited::ended;
            } else {
                out.kind = Waited::failed;
            }
            break;
    }
    co_return out;
}

// The temporary code's verifier, derived on the blocking pool (the code is wiped there).
asio::awaitable<std::optional<std::optional<vexo::channel::PasswordVerifier>>> code_verifier(Context& c, std::string code) {
    auto [tx, rx] = oneshot<vexo::channel::PasswordVerifier>::channel();
    auto sender = std::make_shared<oneshot<vexo::channel::PasswordVerifier>::Sender>(std::move(tx));
    auto job = [sender, code = std::move(code), iterations = c.shared.settings.config.temporary_code_iterations]() mutable {
        auto v = core::derive_verifier(std::move(code), iterations);
        if (v) (void)sender->send(std::move(v).value());
    };
    c.shared.services.blocking(std::move(job));
    rx.set_waker(c.io.waker.handle());
    for (;;) {
        const auto now = c.io.time->turn(c.io.waker.handle());
        auto r = rx.try_recv();
        if (r) co_return std::optional<std::optional<vexo::channel::PasswordVerifier>>(std::move(r).value());
        if (r.error() == RecvError::closed) co_return std::optional<std::optional<vexo::channel::PasswordVerifier>>(std::nullopt);
        if (now >= c.deadline) co_return std::nullopt;  // timed out
        co_await c.io.waker.wait_until(c.io.time->sleep_until(c.deadline));
    }
}

struct Refusal {
    std::string_view reason;
    std::uint8_t code = 0;
    std::optional<std::uint8_t> count;
    std::optional<std::string> detail;
};

// Unattended refusals: counted, shown, answered with the sealed reply.
asio::awaitable<Outcome> refuse_unattended(Context& c, vexo::channel::ChannelKeys& keys, const std::string& name, Refusal r) {
    if (r.count) c.count_failure(*r.count);
    c.give_up_place();
    core::emit_event(c.shared.links.events, core::event::ConnectionRefused{
                                            c.in.peer_label, name, static_cast<core::RefusalReason>(r.code)});
    core::emit_event(c.shared.links.events, core::event::AccessOutcome{c.in.peer_label, c.device_id.value_or(""),
                                                                     r.detail, std::string(r.reason), 0});
    if (co_await c.sealed_refusal(keys, r.code, r.count.has_value())) co_return timed_out();
    co_return fail(log::in_language("refusé : accès non surveillé", "refused: unattended access"));
}

asio::awaitable<Outcome> unattended_path(Context& c, vexo::channel::HandshakeState& hs, vexo::channel::ChannelKeys& keys,
                                         AcceptedPeer& peer) {
    auto w = co_await wait_frame(c);
    if (w.kind == Waited::timed_out) co_return timed_out();
    if (w.kind == Waited::stopped) co_return stopped_before_auth();
    if (w.kind == Waited::ended) co_return fail(log::in_language("fin de flux après le serverHello, avant l'auth",
                                                                 "end of stream after the serverHello, before the auth"));
    if (w.kind == Waited::failed || w.frame.type != static_cast<std::uint8_t>(vexo::channel::FrameType::Sealed)) {
        c.count_failure(context::outcome_refused);
        co_await c.refuse(7);
        co_return fail(log::in_language("auth illisible", "unreadable auth"));
    }
    auto plain = vexo::channel::open(keys, w.frame.payload);
    if (!plain || plain->empty()) {
        c.count_failure(context::outcome_refused);
        co_await c.refuse(7);
        co_return fail(log::in_language("auth invalide", "invalid auth"));
    }
    const std::uint8_t code = (*plain)[0];
    const ByteView body(plain->data() + 1, plain->size() - 1);
    if (code == static_cast<std::uint8_t>(vexo::messages::MessageCode::Authentication))
        co_return co_await refuse_unattended(c, keys, "", Refusal{"unattended_required", 8, context::outcome_refused, {}});
    if (code != static_cast<std::uint8_t>(vexo::messages::MessageCode::UnattendedAuthentication)) {
        c.count_failure(context::outcome_refused);
        co_await c.refuse(7);
        co_return fail(log::in_language("premier message inattendu", "unexpected first message"));
    }
    auto auth = vexo::channel::parse_unattended_auth(body);
    vexo::channel::wipe(*plain);
    if (!auth) {
        c.count_failure(context::outcome_refused);
        co_await c.refuse(7);
        co_return fail(log::in_language("unattended_auth illisible", "unreadable unattended_auth"));
    }
    c.proof_sent();
    const std::string name = clean_name(auth->display_name);
    if (!c.shared.services.unattended)
        co_return co_await refuse_unattended(c, keys, name, Refusal{"disabled", 10, std::nullopt, {}});
    auto verdict = c.shared.services.unattended->check_ticket(auth->ticket, c.device_id, unix_seconds_now());
    if (std::holds_alternative<context::verdict::Disabled>(verdict))
        co_return co_await refuse_unattended(c, keys, name, Refusal{"disabled", 10, std::nullopt, {}});
    if (std::holds_alternative<context::verdict::Locked>(verdict))
        co_return co_await refuse_unattended(c, keys, name, Refusal{"locked", 3, std::nullopt, {}});
    if (auto* rejected = std::get_if<context::verdict::Rejected>(&verdict))
        co_return co_await refuse_unattended(c, keys, name,
                                             Refusal{"ticket_rejected", 9, context::outcome_refused, rejected->detail});
    auto& accepted = std::get<context::verdict::Accepted>(verdict);
    auto outcome = vexo::channel::check_unattended_auth(hs, *auth);
    if (!outcome || !outcome->accepted || !outcome->server_proof)
        co_return co_await refuse_unattended(c, keys, name, Refusal{"bad_proof", 1, context::outcome_wrong_proof, {}});
    c.clear_address();
    c.shared.services.unattended->report_outcome(c.device_id, context::outcome_success);
    peer.kind = 0;
    peer.name = name;
    peer.unattended = UnattendedData{std::move(accepted.record), c.device_id, accepted.ask_user};
    peer.sas = vexo::channel::sas::derive(hs.transcript);
    peer.server_proof = *outcome->server_proof;
    co_return Outcome(std::move(peer));
}

// `host_password`: the proof is checked against the host password's verifier (not a resumed
// session's or a temporary code's).
asio::awaitable<Outcome> password_path(Context& c, vexo::channel::HandshakeState& hs, vexo::channel::ChannelKeys& keys,
                                       AcceptedPeer& peer, const std::optional<ResumeRef>& resume, bool host_password) {
    auto w = co_await wait_frame(c);
    if (w.kind == Waited::timed_out) co_return timed_out();
    if (w.kind == Waited::stopped) co_return stopped_before_auth();
    if (w.kind == Waited::ended) co_return fail(log::in_language("fin de flux après le serverHello, avant l'auth",
                                                                 "end of stream after the serverHello, before the auth"));
    if (w.kind == Waited::failed || w.frame.type != static_cast<std::uint8_t>(vexo::channel::FrameType::Sealed)) {
        c.count_address_failure();
        co_await c.refuse(7);
        co_return fail(log::in_language("auth illisible", "unreadable auth"));
    }
    auto plain = vexo::channel::open(keys, w.frame.payload);
    // When the host password changed during this handshake, the proof was made for a password no
    // longer shown: it is refused without being looked at and counted nowhere, so that a replaced
    // password gives no more guesses and the controller types the one now shown.
    const bool password_replaced = host_password && c.shared.links.verifier.get() != peer.verifier;
    std::optional<vexo::channel::AuthOutcome> outcome;
    if (plain && !plain->empty() && (*plain)[0] == static_cast<std::uint8_t>(vexo::messages::MessageCode::Authentication)) {
        const ByteView body(plain->data() + 1, plain->size() - 1);
        if (password_replaced) {
            if (auto name = vexo::channel::auth_display_name(body)) outcome.emplace().display_name = std::move(name).value();
        } else if (auto checked = vexo::channel::check_auth(hs, body)) {
            outcome = std::move(checked).value();
        }
    }
    if (plain) vexo::channel::wipe(*plain);
    if (!outcome) {
        c.count_address_failure();
        co_await c.refuse(7);
        co_return fail(log::in_language("auth invalide", "invalid auth"));
    }
    c.proof_sent();
    const std::string name = clean_name(outcome->display_name);
    if (outcome->accepted && outcome->server_proof) {
        c.clear_address();
        peer.kind = resume ? 1 : 0;
        if (resume) {
            peer.resume_key = resume->key;
            peer.generation = resume->generation;
        }
        peer.name = name;
        peer.sas = vexo::channel::sas::derive(hs.transcript);
        peer.server_proof = *outcome->server_proof;
        co_return Outcome(std::move(peer));
    }
    // A wrong proof: counted against the peer and everyone, shown, and answered after the delay;
    // its place goes at once. A proof for a replaced password is no guess and is not counted.
    c.give_up_place(password_replaced);
    if (!password_replaced)
        c.shared.tables.lockout.with(
            [&](vexo::channel::LockoutTracker& l) { l.record_failure(c.in.peer_key, lockout_clock(c.shared)); });
    if (resume && revoke_resume(resume, c.shared)) {
        log::line(log::in_language("reprise refusée (secret faux) : autorisation supprimée",
                                    "resume refused (wrong secret): authorisation removed"));
        core::PeerToEngine revoked = core::peer_record::ResumeRevoked{resume->key, resume->generation};
        (void)core::post_to_engine(c.shared.links.peer_records, std::move(revoked));
    }
    core::emit_event(c.shared.links.events,
                       core::event::ConnectionRefused{c.in.peer_label, name, core::RefusalReason::BadPassword});
    if (!password_replaced) {
        const auto rk = remote_key(c.in.peer_key);
        core::PeerToEngine failed = core::peer_record::FailedAttempt{std::vector<std::uint8_t>(rk.begin(), rk.end())};
        (void)core::post_to_engine(c.shared.links.peer_records, std::move(failed));
    }
    if (co_await c.sealed_refusal(keys, 1, true)) co_return timed_out();
    co_return fail(log::in_language("refusé : mot de passe incorrect", "refused: wrong password"));
}

// What the accept has secured so far, step by step.
struct Secured {
    std::optional<ResumeRef> resume;
    core::SharedVerifier verifier;
    bool host_password = false;  // the verifier is the host password's, as published
    vexo::channel::HandshakeState hs;
    std::vector<std::uint8_t> server_hello;
    std::optional<vexo::channel::ChannelKeys> keys;
};

// The first frame must be a readable ClientHello; nothing when it is.
asio::awaitable<std::optional<Outcome>> check_client_hello(Context& c, const FrameWait& first) {
    if (first.kind == Waited::timed_out) co_return timed_out();
    if (first.kind == Waited::stopped) co_return stopped_before_hello();
    if (first.kind == Waited::ended) co_return ended_before_hello();
    if (first.kind == Waited::failed) {
        c.count_address_failure();
        co_await c.refuse(7);
        co_return fail(log::in_language("clientHello illisible", "unreadable clientHello"));
    }
    if (first.frame.type != static_cast<std::uint8_t>(vexo::channel::FrameType::ClientHello)) {
        c.count_address_failure();
        co_await c.refuse(7);
        co_return fail(log::in_language("première trame autre qu'un clientHello", "first frame other than a clientHello"));
    }
    co_return std::nullopt;
}

// A locked-out peer (not counted again) or a host that takes no new session is refused before
// anything costs the host work.
asio::awaitable<std::optional<Outcome>> check_welcome(Context& c) {
    const bool blocked = c.shared.tables.lockout.with(
        [&](const vexo::channel::LockoutTracker& l) { return l.check(c.in.peer_key, lockout_clock(c.shared)).blocked; });
    if (blocked) {
        core::emit_event(c.shared.links.events,
                         core::event::ConnectionRefused{c.in.peer_label, "", core::RefusalReason::Locked});
        co_await c.refuse(3);
        co_return fail(log::in_language("refusé : trop d'échecs, adresse bloquée",
                                        "refused: too many failures, address blocked"));
    }
    if (!c.shared.tables.accepting_sessions.load()) {
        co_await c.refuse(5);
        co_return fail(log::in_language("refusé : occupé (nouvelles sessions non acceptées)",
                                        "refused: busy (new sessions not accepted)"));
    }
    co_return std::nullopt;
}

// The verifier the controller must prove: a resumed session's, the temporary code's, the
// unattended access's, else the host password's.
asio::awaitable<std::optional<Outcome>> choose_verifier(Context& c, Secured& s) {
    s.resume = find_resume_entry(c.in.resume_key, c.shared);
    if (s.resume) {
        s.verifier = s.resume->verifier;
    } else if (c.in.temporary_code) {
        std::string code = std::move(*c.in.temporary_code);
        core::wipe_capacity(*c.in.temporary_code);
        c.in.temporary_code.reset();
        auto derived = co_await code_verifier(c, std::move(code));
        if (!derived) co_return timed_out();
        if (!*derived) {
            co_await c.refuse(7);
            co_return fail(log::in_language("vérificateur du code temporaire indisponible",
                                            "temporary code's verifier unavailable"));
        }
        s.verifier = std::make_shared<const vexo::channel::PasswordVerifier>(std::move(**derived));
    } else if (c.shared.settings.unattended_mode) {
        std::optional<vexo::channel::PasswordVerifier> given;
        if (c.shared.services.unattended) given = c.shared.services.unattended->handshake_verifier();
        s.verifier = given ? std::make_shared<const vexo::channel::PasswordVerifier>(std::move(*given))
                           : c.shared.links.verifier.get();
    } else {
        s.verifier = c.shared.links.verifier.get();
        s.host_password = true;
    }
    co_return std::nullopt;
}

// The host side of the secure channel: the ServerHello to send, a nonce not seen before
// (it counts as seen from its first check on, even if this connection is refused later), and
// the channel keys.
asio::awaitable<std::optional<Outcome>> open_channel(Context& c, Secured& s, ByteView client_hello) {
    s.hs.identity = c.shared.settings.config.identity;
    s.hs.verifier = s.verifier;
    bool answered = false;
    if (s.hs.identity && s.hs.verifier) {
        OsRandom random;
        auto r = vexo::channel::accept_client_hello(s.hs, client_hello, random);
        if (r) {
            s.server_hello = std::move(r).value();
            answered = true;
        }
    }
    if (!answered) {
        c.count_address_failure();
        co_await c.refuse(7);
        co_return fail(log::in_language("clientHello refusé", "clientHello refused"));
    }
    bool fresh = true;
    if (s.hs.client_nonce_present)
        fresh = c.shared.tables.replay.with(
            [&](vexo::channel::ReplayCache& r) { return r.check_and_insert(s.hs.client_nonce); });
    if (!fresh) {
        c.count_address_failure();
        core::emit_event(c.shared.links.events,
                         core::event::ConnectionRefused{c.in.peer_label, "", core::RefusalReason::Replay});
        co_await c.refuse(6);
        co_return fail(log::in_language("refusé : nonce déjà vu (rejeu)", "refused: nonce already seen (replay)"));
    }
    auto keys = vexo::channel::host_channel_keys(s.hs);
    if (!s.hs.keys_ready || !keys) {
        co_await c.refuse(7);
        co_return fail(log::in_language("canal chiffré indisponible", "encrypted channel unavailable"));
    }
    s.keys.emplace(std::move(keys).value());
    co_return std::nullopt;
}

// The host-binding proof when asked, then the ServerHello.
asio::awaitable<std::optional<Outcome>> send_server_hello(Context& c, const Secured& s) {
    if (c.in.host_binding_signer) {
        const auto proof = vexo::channel::sign_host_binding(*c.in.host_binding_signer, s.hs.identity->public_key);
        if (!co_await write_frame(*c.io.transport, static_cast<std::uint8_t>(vexo::channel::FrameType::HostBinding), proof))
            co_return fail(log::in_language("envoi de la preuve de liaison impossible", "cannot send the binding proof"));
    }
    if (!co_await write_frame(*c.io.transport, static_cast<std::uint8_t>(vexo::channel::FrameType::ServerHello),
                              s.server_hello))
        co_return fail(log::in_language("envoi du serverHello impossible", "cannot send the serverHello"));
    co_return std::nullopt;
}

// The controller's authentication, by ticket in unattended mode, else by password proof.
asio::awaitable<Outcome> authenticate(Context& c, Secured& s) {
    AcceptedPeer peer;
    peer.verifier = s.verifier;
    // Plain statements around each co_await: GCC 12 destroys the result of a co_await inside a
    // conditional expression twice.
    std::optional<Outcome> result;
    if (c.shared.settings.unattended_mode) {
        auto r = co_await unattended_path(c, s.hs, *s.keys, peer);
        result.emplace(std::move(r));
    } else {
        auto r = co_await password_path(c, s.hs, *s.keys, peer, s.resume, s.host_password);
        result.emplace(std::move(r));
    }
    if (*result) {
        (*result)->keys = std::move(*s.keys);
        // A newer connection took this one's place just before: it ends as displaced ones do.
        if (c.in.admission && !c.in.admission->advance(net::AdmissionStage::Proven))
            co_return stopped_before_auth();
    }
    co_return std::move(*result);
}

}  // namespace

std::int64_t lockout_clock(const context::HostContext& shared) {
    const std::uint64_t us = core::engine_us(shared.settings.started_at, std::chrono::steady_clock::now());
    return static_cast<std::int64_t>(std::min<std::uint64_t>(us, std::numeric_limits<std::int64_t>::max()));
}

std::array<std::uint8_t, 8> remote_key(std::string_view peer_key) {
    const auto digest = vexo::channel::sha256_parts({vexo::channel::bytes_of("vexo-remote:"), vexo::channel::bytes_of(peer_key)});
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
    return out;
}

std::optional<ResumeRef> find_resume_entry(const std::optional<core::Key32>& key, context::HostContext& shared) {
    if (!key) return std::nullopt;
    auto found = shared.tables.registry.with(
        [&](context::ControllerRegistry& r) { return r.lookup_generation(*key, std::chrono::steady_clock::now()); });
    if (!found) return std::nullopt;
    return ResumeRef{*key, found->generation, std::move(found->verifier)};
}

bool revoke_resume(const std::optional<ResumeRef>& ref, context::HostContext& shared) {
    if (!ref) return false;
    return shared.tables.registry.with(
        [&](context::ControllerRegistry& r) { return r.remove_if_generation(ref->key, ref->generation); });
}

asio::awaitable<Result<AcceptedPeer, AcceptFailure>> accept(AcceptInputs in, SessionIo& io, Deadline deadline) {
    Context c{in, io, deadline, *in.shared, device_id_of(in.peer_key)};
    Secured s;
    const FrameWait first = co_await wait_frame(c);
    std::optional<Outcome> end = co_await check_client_hello(c, first);
    if (end) co_return std::move(*end);
    end = co_await check_welcome(c);
    if (end) co_return std::move(*end);
    end = co_await choose_verifier(c, s);
    if (end) co_return std::move(*end);
    end = co_await open_channel(c, s, first.frame.payload);
    if (end) co_return std::move(*end);
    // The engine looked before it started the session, but an end the client sent right behind its
    // hello (a WebSocket's Close, a FIN) may have come since: such a client is answered nothing, and
    // its place goes back as no fault of its own. Its start was made and stays paid.
    if (c.io.transport->peer_left()) {
        c.give_up_place(true);
        co_return left_before_answer();
    }
    end = co_await send_server_hello(c, s);
    if (end) co_return std::move(*end);
    Outcome out = co_await authenticate(c, s);
    co_return std::move(out);
}

}  // namespace zanur::host::session
