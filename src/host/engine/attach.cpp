#include "host/engine/attach.hpp"

#include "host/engine/display_workers.hpp"
#include "host/core/engine_clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "host/engine/capture_demand.hpp"
#include "host/engine/access_effects.hpp"
#include "host/engine/roster.hpp"
#include "host/core/text_routines.hpp"

namespace zanur::host::engine {

namespace asio = boost::asio;
namespace msg = vexo::messages;

namespace {

constexpr core::AttachAnswer answer_busy = core::RefusalReason::Busy;
constexpr core::AttachAnswer answer_locked = core::RefusalReason::Locked;
constexpr core::AttachAnswer answer_refused = core::RefusalReason::DeniedByUser;
constexpr core::SessionEndReason end_reason_attach = core::SessionEndReason::ProtocolOrIo;

void answer(core::AttachRequest& r, core::AttachAnswer a) { (void)r.reply.send(a); }

bool refused(const access::Effects& fx) {
    for (const auto& e : fx)
        if (std::holds_alternative<access::Refused>(e)) return true;
    return false;
}

access::AccessRequest access_request_of(const core::AttachRequest& r) {
    access::AccessRequest a;
    a.caller_id = access::key_text(r.caller_key);
    a.label = r.second_label.value_or(std::string());
    a.key = r.caller_key;
    a.display_name = r.name;
    a.device_name = r.resume_text;
    return a;
}

void set_request_pending(EngineState& state, bool pending) {
    state.publishers.access_view.modify([&](context::AccessView& v) { v.request_pending = pending; });
}

// Waits 200 ms, then asks the engine to look at its parked requests again. A plain function
// so that nothing it holds is a lambda capture inside the coroutine.
asio::awaitable<void> recheck_timer(core::PeerRecordSender records) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
    (void)core::post_to_engine(records, core::peer_record::AttachRecheck{});
}

void arm_recheck(EngineState& state) {
    if (state.attach.parked.empty() || state.attach.recheck_armed) return;
    state.attach.recheck_armed = true;
    asio::co_spawn(state.context->services.executor, recheck_timer(state.context->links.peer_records), asio::detached);
}

void forget_join_entry(EngineState& state, core::ConnectionId c) {
    auto it = std::find_if(state.attach.join_queue.begin(), state.attach.join_queue.end(),
                           [&](const JoinEntry& e) { return e.connection == c; });
    const bool front = it == state.attach.join_queue.begin();
    participants::drop_pending(state.participants, it->key);
    state.attach.join_queue.erase(it);
    if (!front) return;
    notify_controller(state, msg::participants::Notice{msg::NoticeKind::JoinClosed, "", ""}, std::nullopt);
    core::emit_event(state.context->links.events, core::event::JoinRequestClosed{});
    publish_join_front(state);
}

}  // namespace


std::optional<core::ConnectionId> same_controller_reconnect(const EngineState& state, const core::AttachRequest& r) {
    if (!r.device_admission || state.access->phase != access::AccessPhase::Active) return std::nullopt;
    const auto& members = state.participants.members;
    if (members.size() != 1) return std::nullopt;  // none, or a shared session
    if (!state.access->request || state.access->request->key != r.caller_key) return std::nullopt;
    const auto old = parse_participant_id(members.begin()->first);
    if (!old || *old == r.connection || !state.sessions.contains(*old)) return std::nullopt;
    return old;
}

void attach_request(EngineState& state, core::AttachRequest request, Instant now) {
    if (auto old = same_controller_reconnect(state, request)) {
        state.attach.parked.push_back(ParkedAttach{std::move(request), *old, core::engine_ms(state.context->settings.started_at, now)});
        recheck_parked(state, now);
        return;
    }
    attach_now(state, std::move(request));
}

void recheck_parked(EngineState& state, Instant now) {
    auto pass = std::exchange(state.attach.parked, {});
    std::vector<ParkedAttach> kept;
    for (auto& entry : pass) {
        if (entry.request.reply.is_closed()) continue;  // its session has gone
        const auto old = same_controller_reconnect(state, entry.request);
        if (!old || *old != entry.old_connection) {
            attach_request(state, std::move(entry.request), now);
            continue;
        }
        auto it = state.sessions.find(entry.old_connection);
        if (it == state.sessions.end()) {
            attach_now(state, std::move(entry.request), true);
            continue;
        }
        const std::uint64_t last = it->second.last_activity ? it->second.last_activity->load() : 0;
        if (last > entry.parked_at) {
            log::line(std::string(log::in_language("connexion parallèle du contrôleur de la session en cours (",
                                                   "parallel connection of the running session's controller (")) +
                      std::to_string(entry.request.connection) +
                      std::string(log::in_language(") : la session (", "): the session (")) +
                      std::to_string(entry.old_connection) + std::string(log::in_language(") reste en place", ") stays")));
            attach_now(state, std::move(entry.request), true);
            continue;
        }
        const std::uint64_t now_ms = core::engine_ms(state.context->settings.started_at, now);
        const auto silence = std::chrono::milliseconds(now_ms > last ? now_ms - last : 0);
        if (silence < state.context->settings.config.silence_threshold) {
            kept.push_back(std::move(entry));
            continue;
        }
        // The old connection has gone quiet: the new one takes the session over, with its
        // permissions.
        const access::PermissionSet held = state.access->permissions;
        if (entry.request.device_key) {
            const bool removed = state.context->tables.registry.with(
                [&](context::ControllerRegistry& r) { return r.remove(*entry.request.device_key); });
            if (removed) publish_resumable(state, now);
        }
        participants::clear(state.participants);
        publish_roster(state);
        log::line(std::string(log::in_language("reconnexion du contrôleur de la session en cours : l'ancienne connexion (",
                                               "reconnection of the running session's controller: the old connection (")) +
                  std::to_string(entry.old_connection) +
                  std::string(log::in_language("), muette, est remplacée par la nouvelle (",
                                               "), silent, is replaced by the new one (")) +
                  std::to_string(entry.request.connection) + ")");
        send_to(state, entry.old_connection, core::to_peer::Stop{core::GoodbyeCode::GivesWay, core::SessionEndReason::Replaced});
        session_ended(state, core::SessionEndReason::Replaced, true);
        attach_now(state, std::move(entry.request), false, held);
    }
    // Requests parked again during the pass come after the ones kept.
    for (auto& e : state.attach.parked) kept.push_back(std::move(e));
    state.attach.parked = std::move(kept);
    arm_recheck(state);
}

void attach_now(EngineState& state, core::AttachRequest r, bool same_controller, std::optional<access::PermissionSet> taken_over) {
    auto& access = *state.access;
    if (access.phase == access::AccessPhase::Ended)
        apply_access_effects(state, access::handle_event(access, access::Dismiss{}), end_reason_attach);
    const auto phase = access.phase;
    const std::string key = access::key_text(r.caller_key);
    const auto& config = state.context->settings.config;

    if (phase == access::AccessPhase::Active && config.participants) {
        const std::string name = core::truncate_label(r.name);
        // A host that asks the person before every session asks before every join too: a
        // joiner sees the screen and shares the session's rights. The accepted controller's
        // own further connection is not a newcomer.
        const bool ask_person = access.config.require_approval && !same_controller;
        if (!ask_person && (config.multi_participant || config.auto_admit)) {
            if (roster_full(state) ||
                participants::request_join_checked(state.participants, key, name) != participants::join_queued) {
                answer(r, answer_busy);
                return;
            }
            state.attach.admitted[r.connection] = AdmittedJoiner{key, false, false};
            answer(r, core::attach_accepted);
            return;
        }
        if (roster_full(state) || participants::request_join(state.participants, key, name) != participants::join_queued) {
            answer(r, answer_busy);
            return;
        }
        state.attach.join_queue.push_back(JoinEntry{key, r.second_label.value_or(std::string()), name, key, context::Millis{0},
                                             r.temporary_code, r.connection, std::move(r.reply)});
        if (state.attach.join_queue.size() == 1) publish_join_front(state);
        return;
    }
    if (phase != access::AccessPhase::Idle) {
        answer(r, answer_busy);
        return;
    }

    core::RequestView view{r.second_label.value_or(std::string()), r.name, key, config.access.accept_delay,
                     r.temporary_code, r.words};
    access::AccessEvent ev = access::IncomingRequestAskAlways{access_request_of(r)};
    if (!r.temporary_code) ev = access::IncomingRequest{access_request_of(r)};
    if (taken_over) ev = access::AuthorizedRequest{access_request_of(r), *taken_over};
    auto fx = access::handle_event(access, std::move(ev));
    if (refused(fx)) {
        answer(r, answer_locked);
        return;
    }
    set_request_pending(state, access.phase == access::AccessPhase::Pending);
    state.attach.pending = PendingAttach{r.connection, std::move(r.reply)};
    if (access.phase == access::AccessPhase::Pending) core::emit_event(state.context->links.events, core::event::AccessRequest{view});
    apply_access_effects(state, std::move(fx), end_reason_attach);
    apply_capture_request(state);
}

void resume_request(EngineState& state, const core::Key32& key, std::uint64_t generation, core::AttachRequest r,
                    Instant now) {
    bool present = false;
    bool live = false;
    core::ConnectionId main = 0;
    bool was_controller = false;
    bool request_pending = false;
    access::PermissionSet saved;
    {
        auto reg = state.context->tables.registry.lock();
        if (const context::ControllerEntry* e = reg->get_live(key, generation, now)) {
            present = true;
            live = e->live;
            main = e->main_connection;
            was_controller = e->was_controller;
            request_pending = e->request_pending;
            saved = e->saved_permissions;
        }
    }
    // An unknown key, an expired entry or a stale generation.
    if (!present) {
        answer(r, answer_refused);
        return;
    }

    const core::ConnectionId n = r.connection;
    bool evicted_old = false;
    if (live && main != n && state.sessions.contains(main)) {
        // The old connection still runs: the resuming one evicts it.
        const std::string old_id = std::to_string(main);
        if (participants::contains(state.participants, old_id)) {
            was_controller = !state.context->settings.config.participants || state.participants.controller == old_id;
            const auto noted = controller_id(state);
            participants::remove(state.participants, old_id);
            control_changed(state, noted);
        }
        state.context->tables.registry.with([&](context::ControllerRegistry& reg) {
            reg.refresh(key, generation, was_controller, state.access->permissions, now);
        });
        log::line(std::string(log::in_language("reprise de la session coupée : l'ancienne connexion (",
                                               "resuming the cut session: the old connection (")) +
                  std::to_string(main) +
                  std::string(log::in_language(") est évincée par la nouvelle (", ") is evicted by the new one (")) +
                  std::to_string(n) + ")");
        send_to(state, main, core::to_peer::Replaced{});
        evicted_old = true;
    }

    const std::string caller = access::key_text(r.caller_key);
    auto& access = *state.access;
    switch (access.phase) {
        case access::AccessPhase::Pending:
            answer(r, answer_busy);
            publish_resumable(state, now);
            return;
        case access::AccessPhase::Active:
            if (roster_full(state)) {
                answer(r, answer_busy);
            } else {
                state.attach.admitted[n] = AdmittedJoiner{caller, was_controller, false};
                state.attach.evicted_old[n] = evicted_old;
                answer(r, core::attach_accepted);
            }
            publish_resumable(state, now);
            return;
        case access::AccessPhase::Ended:
            apply_access_effects(state, access::handle_event(access, access::Dismiss{}), end_reason_attach);
            break;
        case access::AccessPhase::Idle:
            break;
    }
    auto fx = access::handle_event(access, access::AuthorizedRequest{access_request_of(r), saved});
    if (refused(fx)) {
        answer(r, answer_locked);
        return;
    }
    set_request_pending(state, request_pending);
    state.attach.admitted[n] = AdmittedJoiner{caller, was_controller, false};
    state.attach.evicted_old[n] = false;
    state.attach.pending = PendingAttach{n, std::move(r.reply)};
    apply_access_effects(state, std::move(fx), end_reason_attach);
    publish_resumable(state, now);
    apply_capture_request(state);
}

void connection_ended(EngineState& state, core::ConnectionId c, core::SessionEndReason reason,
                      core::peer_record::EndOrigin origin, Instant now) {
    if (state.sessions.erase(c) == 0) return;  // already ended by an earlier record
    // The task's last word came first: its session ended without saying where it stood (an
    // exception, or a way out that reports nothing). What the connection holds goes all the
    // same, a place promised to it above all, as for a session that ends in the roster or
    // before it got there.
    if (origin == core::peer_record::EndOrigin::TaskReturned)
        origin = is_participant(state, c) ? core::peer_record::EndOrigin::ActiveEnded
                                          : core::peer_record::EndOrigin::BeforeActive;

    if (std::erase_if(state.window.sas, [&](const core::SasEntry& e) { return e.connection == c; }) > 0)
        core::emit_event(state.context->links.events, core::event::SasList{state.window.sas});
    if (state.attach.consent_waiter && state.attach.consent_waiter->connection == c) {
        state.attach.consent_waiter.reset();
        core::emit_event(state.context->links.events, core::event::ConsentRequestClosed{});
    }
    forget_connection(state.capture_demand, c);
    tell_display_workers_ended(state, c);

    if (origin == core::peer_record::EndOrigin::BeforeActive) {
        bool place_freed = false;
        if (state.attach.pending && state.attach.pending->connection == c) {
            state.attach.pending.reset();
            session_ended(state, reason, false);
        } else if (std::any_of(state.attach.join_queue.begin(), state.attach.join_queue.end(),
                               [&](const JoinEntry& e) { return e.connection == c; })) {
            forget_join_entry(state, c);
        } else if (auto it = state.attach.admitted.find(c); it != state.attach.admitted.end()) {
            participants::drop_pending(state.participants, it->second.key);
            state.attach.admitted.erase(it);
            place_freed = true;
        }
        // A session whose places were all promised to connections that never started has
        // nobody left in it: it ends, and the host takes requests again.
        const bool evicted_old = state.attach.evicted_old.erase(c) > 0;
        if ((place_freed || evicted_old) && state.participants.members.empty() && state.attach.admitted.empty() &&
            state.access->phase == access::AccessPhase::Active)
            session_ended(state, reason, evicted_old);
    } else if (origin == core::peer_record::EndOrigin::ActiveEnded) {
        const std::string id = std::to_string(c);
        const auto old = controller_id(state);
        const bool was_controller = !state.context->settings.config.participants || old == c;
        const auto mode = core::registry_mode(reason);
        const std::optional<Instant> deadline = state.context->tables.registry.with([&](context::ControllerRegistry& r) {
            return r.mark_connection_ended(c, mode, was_controller, state.access->permissions, now);
        });
        if (deadline) {
            const auto secs =
                std::chrono::duration_cast<std::chrono::seconds>(state.context->settings.config.controller_ttl).count();
            log::line(std::string(log::in_language("connexion ", "connection ")) + id +
                      std::string(log::in_language(" coupée (", " cut (")) + std::string(display_text(reason)) +
                      std::string(log::in_language(") : reprise possible pendant ", "): can be resumed for ")) +
                      std::to_string(secs) + " s");
        }
        if (auto p = participants::get(state.participants, id)) {
            (void)participants::remove_and_hand_over(state.participants, id);
            participant_left(state, id, p->name, old, reason);
        }
    }
    publish_resumable(state, now);
    apply_capture_request(state);
    apply_cursor_set(state);
    apply_lighten(state);
}

}  // namespace zanur::host::engine
