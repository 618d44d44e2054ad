#include "host/engine/access_effects.hpp"

#include "host/engine/display_workers.hpp"

#include "common/overloaded.hpp"
#include "host/engine/roster.hpp"
#include "host/core/text_routines.hpp"
#include "host/input/release.hpp"
#include "logic/password/password.hpp"

namespace zanur::host::engine {

namespace {

void start_verifier(EngineState& state, const std::string& password) {
    VerifierJob job;
    job.password = core::WipedText(password);
    job.iterations = state.context->settings.config.pbkdf2_iterations;
    job.generation = state.verifier.next_generation++;
    job.latest = state.verifier.latest;
    job.publisher = state.verifier.publisher;
    job.context = state.context;
    compute_verifier(state.context->services.blocking, std::move(job));
}

// The session is over: nobody waits any more, the roster empties, every session stops.
void session_over(EngineState& state, core::SessionEndReason end_reason) {
    state.attach.pending.reset();  // the waiting session sees the engine give up
    participants::clear(state.participants);
    state.attach.admitted.clear();
    while (!state.attach.join_queue.empty()) {
        (void)state.attach.join_queue.front().reply.send(core::RefusalReason::Busy);
        state.attach.join_queue.pop_front();
    }
    publish_roster(state);
    for (auto& [id, entry] : state.sessions) (void)core::try_send_to_session(entry.commands, core::to_peer::Stop{core::GoodbyeCode::StoppedOnHost, end_reason});
}

}  // namespace

void apply_access_effects(EngineState& state, access::Effects effects, core::SessionEndReason end_reason) {
    auto& view = state.publishers.access_view;
    for (auto& e : effects) {
        std::visit(
            Overloaded{
                [&](access::PasswordChanged& p) {
                    // Shown once its verifier is published (run_verifier_job), never before.
                    start_verifier(state, p.password);
                    core::wipe_capacity(p.password);
                },
                [&](access::SessionCodeChanged&) {},
                [&](access::Accepted& a) {
                    view.modify([&](context::AccessView& v) { v.permissions = a.permissions; });
                    if (auto pending = std::exchange(state.attach.pending, std::nullopt)) {
                        // Its place is held until its session starts, as a joiner's is.
                        state.attach.admitted.try_emplace(
                            pending->connection, AdmittedJoiner{std::string(), state.attach.accept_with_control, false});
                        (void)pending->reply.send(core::attach_accepted);
                    }
                },
                [&](access::Refused&) {
                    if (auto pending = std::exchange(state.attach.pending, std::nullopt))
                        (void)pending->reply.send(core::RefusalReason::DeniedByUser);
                },
                [&](access::PermissionsChanged& p) {
                    view.modify([&](context::AccessView& v) { v.permissions = p.permissions; });
                    core::emit_event(state.context->links.events, core::event::PermissionsChanged{p.permissions});
                },
                [&](access::InputSuspended& s) { input::set_suspended(*state.context->services.input, s.suspended); },
                [&](access::Paused& p) { view.modify([&](context::AccessView& v) { v.paused = p.paused; }); },
                [&](access::StopRequested&) { session_over(state, end_reason); },
                [&](access::SessionEnded&) {
                    restore_local_display_mode(state);
                    input::release_pressed(*state.context->services.input);
                    view.modify([](context::AccessView& v) { v.permissions = access::PermissionSet{}; });
                },
                [&](access::PasswordFailed& f) {
                    state.context->tables.accepting_sessions = false;
                    core::emit_event(state.context->links.events,
                               core::event::Notice{core::event::NoticeKind::Password, std::string(password::display_text(f.error))});
                },
            },
            e);
    }
}

void accept_request(EngineState& state, access::PermissionSet permissions, bool with_control) {
    if (state.access->phase == access::AccessPhase::Pending && !access::pending_delay_elapsed(*state.access)) {
        core::emit_event(state.context->links.events, core::event::AcceptTooEarly{access::pending_delay_remaining(*state.access)});
        return;
    }
    state.attach.accept_with_control = with_control;
    apply_access_effects(state, access::handle_event(*state.access, access::Accept{permissions}), core::SessionEndReason::ProtocolOrIo);
}

void answer_pending(EngineState& state, core::JoinDecision answer) {
    if (state.attach.join_queue.empty()) return;
    JoinEntry entry = std::move(state.attach.join_queue.front());
    state.attach.join_queue.pop_front();
    if (answer == core::JoinDecision::Refuse) {
        participants::refuse_join(state.participants, entry.key);
        (void)entry.reply.send(core::RefusalReason::DeniedByUser);
    } else if (roster_full(state)) {
        // The last place went to someone else while the person decided: the joiner hears busy
        // now, not "in" and then "gone" when its session starts.
        participants::drop_pending(state.participants, entry.key);
        (void)entry.reply.send(core::RefusalReason::Busy);
    } else {
        const bool control = answer == core::JoinDecision::ViewAndControl;
        state.attach.admitted[entry.connection] = AdmittedJoiner{entry.key, control, control};
        (void)entry.reply.send(core::attach_accepted);
    }
    notify_controller(state, vexo::messages::participants::Notice{vexo::messages::NoticeKind::JoinClosed, "", ""},
                      std::nullopt);
    core::emit_event(state.context->links.events, core::event::JoinRequestClosed{});
    publish_join_front(state);
}

void publish_join_front(EngineState& state) {
    if (state.attach.join_queue.empty()) return;
    const JoinEntry& front = state.attach.join_queue.front();
    notify_controller(state,
                      vexo::messages::participants::Notice{vexo::messages::NoticeKind::JoinRequest, "",
                                                           core::truncate_label(front.name)},
                      std::nullopt);
    core::emit_event(state.context->links.events,
               core::event::JoinRequest{core::RequestView{front.label, front.name, front.key_shown, front.delay, front.temporary_code}});
}

void session_ended(EngineState& state, core::SessionEndReason reason, bool show_recap) {
    // A cut session may come back; any other end is final.
    using core::SessionEndReason;
    const bool cut = reason == SessionEndReason::ConnectionLost || reason == SessionEndReason::Inactivity ||
                     reason == SessionEndReason::ProtocolOrIo || reason == SessionEndReason::Replaced;
    access::AccessEvent ev = cut ? access::AccessEvent{access::ConnectionLost{}} : access::AccessEvent{access::SessionClosed{}};
    apply_access_effects(state, access::handle_event(*state.access, std::move(ev)), reason);
    if (state.access->phase != access::AccessPhase::Ended) return;
    core::emit_event(state.context->links.events,
               core::event::SessionEnded{std::exchange(state.window.recap, {}), state.access->last_session_duration,
                                   show_recap, reason});
    if (state.context->settings.config.recap_auto_close)
        apply_access_effects(state, access::handle_event(*state.access, access::Dismiss{}), reason);
}

void end_if_empty(EngineState& state) {
    if (state.participants.members.empty() && state.attach.admitted.empty() &&
        state.access->phase == access::AccessPhase::Active)
        session_ended(state, core::SessionEndReason::ProtocolOrIo, true);
}

void emit_stop_recap(EngineState& state, bool show_recap) {
    if (state.access->phase != access::AccessPhase::Ended) return;
    core::emit_event(state.context->links.events,
               core::event::SessionEnded{std::exchange(state.window.recap, {}), state.access->last_session_duration,
                                   show_recap, core::SessionEndReason::StoppedOnHost});
    if (state.context->settings.config.recap_auto_close)
        apply_access_effects(state, access::handle_event(*state.access, access::Dismiss{}),
                             core::SessionEndReason::StoppedOnHost);
}

void run_verifier_job(VerifierJob job) {
    Result<vexo::channel::PasswordVerifier, vexo::VexoError> derived = err(vexo::VexoError::random_unavailable());
    bool ran = false;
    try {
        derived = core::derive_verifier(job.password.str(), job.iterations);
        ran = true;
    } catch (...) {
    }
    if (!ran || !derived) {
        job.password = core::WipedText();
        job.context->tables.accepting_sessions = false;
        core::emit_event(job.context->links.events, core::event::Notice{core::event::NoticeKind::Password, "calcul du vérificateur impossible"});
        return;
    }
    // Only the newest password's verifier may stay published, whatever order the
    // derivations finish in.
    std::uint64_t previous = job.latest->load();
    while (previous < job.generation && !job.latest->compare_exchange_weak(previous, job.generation)) {
    }
    if (previous < job.generation) {
        job.publisher->send(std::make_shared<const vexo::channel::PasswordVerifier>(std::move(derived).value()));
        // Only now does the host accept the password, so only now may anyone read it.
        core::emit_event(job.context->links.events, core::event::PasswordChanged{std::move(job.password)});
    } else {
        derived->key.clear();
    }
    job.password = core::WipedText();
}

void compute_verifier(const context::BlockingSpawner& spawn, VerifierJob job) {
    auto shared = std::make_shared<VerifierJob>(std::move(job));
    spawn([shared] { run_verifier_job(std::move(*shared)); });
}

void publish_resumable(EngineState& state, Instant now) {
    std::vector<context::RegistryId> ids;
    std::vector<core::ResumeSummary> rows;
    {
        auto reg = state.context->tables.registry.lock();
        ids = reg->snapshot_ids(now);
        if (state.publishers.resumable && *state.publishers.resumable == ids) return;
        rows = reg->snapshot_sorted(now);
    }
    state.publishers.resumable = std::move(ids);
    core::emit_event(state.context->links.events, core::event::ResumableSessions{std::move(rows)});
}

}  // namespace zanur::host::engine
