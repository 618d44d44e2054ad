// The engine's handling of the shell's commands: one branch per command, each run to the end
// on the command loop.
#include "common/log.hpp"
#include "host/engine/access_effects.hpp"
#include "host/engine/chat_relay.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine/display_workers.hpp"
#include "host/engine/recording_consent.hpp"
#include "host/engine/roster.hpp"

namespace zanur::host::engine {

namespace {


void access_event(EngineState& state, access::AccessEvent event, core::SessionEndReason end_reason = core::SessionEndReason::ProtocolOrIo) {
    apply_access_effects(state, access::handle_event(*state.access, std::move(event)), end_reason);
}

void stop_session(EngineState& state) {
    const auto before = state.access->phase;
    access_event(state, access::Stop{}, core::SessionEndReason::StoppedOnHost);
    if (before == access::AccessPhase::Pending || before == access::AccessPhase::Active)
        emit_stop_recap(state, before == access::AccessPhase::Active);
    state.window.recap.clear();
}

void local_activity(EngineState& state, Instant now) {
    const auto& length = state.context->settings.config.activity_pause_length;
    if (!length || state.participants.members.empty()) return;
    const bool pending = participants::deadline_pending(state.participants);
    participants::arm_deadline(state.participants);
    const auto end = now + *length;
    state.publishers.modify_control_view([&](context::ControlView& v) { v.pause_end = end; });
    state.publishers.activity_pause = true;
    // A pause that already runs is extended silently.
    if (!pending) notify_local_activity(state, true);
}

void answer_consent(EngineState& state, core::ConsentAnswer answer) {
    auto waiter = std::exchange(state.attach.consent_waiter, std::nullopt);
    if (!waiter) return;
    (void)waiter->reply.send(answer);
    core::emit_event(state.context->links.events, core::event::ConsentRequestClosed{});
}

void renew_resumable(EngineState& state, Instant now) {
    state.context->tables.registry.with([&](context::ControllerRegistry& r) { r.renew_cut(now); });
    publish_resumable(state, now);
}

void forget_resumable(EngineState& state, const std::optional<std::string>& text, Instant now) {
    if (!text) {
        (void)state.context->tables.registry.with([](context::ControllerRegistry& r) { return r.purge_marked(std::nullopt); });
    } else if (auto key = core::decode_id32(*text)) {
        (void)state.context->tables.registry.with([&](context::ControllerRegistry& r) { return r.purge_marked(*key); });
    }
    publish_resumable(state, now);
}

}  // namespace

void handle_command(EngineState& state, core::EngineCommand command, Instant now) {
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, core::command::Accept>) {
                accept_request(state, std::move(c.permissions), true);
            } else if constexpr (std::is_same_v<C, core::command::AcceptViewOnly>) {
                accept_request(state, std::move(c.permissions), false);
            } else if constexpr (std::is_same_v<C, core::command::Refuse>) {
                access_event(state, access::Refuse{});
            } else if constexpr (std::is_same_v<C, core::command::AnswerJoin>) {
                answer_pending(state, c.answer);
            } else if constexpr (std::is_same_v<C, core::command::RefuseJoin>) {
                answer_pending(state, core::JoinDecision::Refuse);
            } else if constexpr (std::is_same_v<C, core::command::Kick>) {
                kick(state, participants::host_actor, c.participant);
            } else if constexpr (std::is_same_v<C, core::command::GrantControl>) {
                grant_control_by_host(state, c.participant);
            } else if constexpr (std::is_same_v<C, core::command::ReclaimControl>) {
                reclaim_control_by_host(state);
            } else if constexpr (std::is_same_v<C, core::command::DismissControlRequest>) {
                dismiss_control_request_by_host(state, c.participant);
            } else if constexpr (std::is_same_v<C, core::command::LocalActivity>) {
                local_activity(state, now);
            } else if constexpr (std::is_same_v<C, core::command::SetMaxParticipants>) {
                if (state.context->settings.config.multi_participant) state.participants.config.extra_limit = c.count;
            } else if constexpr (std::is_same_v<C, core::command::StopSession>) {
                stop_session(state);
            } else if constexpr (std::is_same_v<C, core::command::RegeneratePassword>) {
                access_event(state, access::RegeneratePassword{});
            } else if constexpr (std::is_same_v<C, core::command::SetPasswordLifetime>) {
                access_event(state, access::SetPasswordLifetime{c.lifetime});
            } else if constexpr (std::is_same_v<C, core::command::SetConsentPolicy>) {
                access_event(state, access::SetPolicy{c.default_permissions, c.ask_user == 1});
            } else if constexpr (std::is_same_v<C, core::command::SetPermission>) {
                if (c.permission < access::all_permissions.size())
                    access_event(state, access::SetPermission{c.granted, access::all_permissions[c.permission]});
            } else if constexpr (std::is_same_v<C, core::command::TogglePause>) {
                access_event(state, access::TogglePause{});
            } else if constexpr (std::is_same_v<C, core::command::SetControlTaken>) {
                access_event(state, access::SetControlTakenBack{c.taken_back});
            } else if constexpr (std::is_same_v<C, core::command::SendChat>) {
                apply_chat_event(state, chat::SendLocal{std::move(c.text)});
            } else if constexpr (std::is_same_v<C, core::command::PowerEvent>) {
                for (auto& [id, entry] : state.sessions)
                    (void)core::try_send_to_session(entry.commands, core::to_peer::PowerNotice{c.kind});
            } else if constexpr (std::is_same_v<C, core::command::SetTyping>) {
                apply_chat_event(state, chat::LocalTyping{c.typing != 0});
            } else if constexpr (std::is_same_v<C, core::command::ChatSeen>) {
                apply_chat_event(state, chat::MarkRead{});
            } else if constexpr (std::is_same_v<C, core::command::AnswerRecording>) {
                record_consent_input(state, c.allow ? record_consent::RecordInput::LocalAllow
                                                    : record_consent::RecordInput::LocalDeny);
            } else if constexpr (std::is_same_v<C, core::command::StopRecording>) {
                record_consent_input(state, record_consent::RecordInput::LocalStop);
            } else if constexpr (std::is_same_v<C, core::command::DismissRecap>) {
                access_event(state, access::Dismiss{});
            } else if constexpr (std::is_same_v<C, core::command::EndPrivacy>) {
                end_privacy_locally(state);
            } else if constexpr (std::is_same_v<C, core::command::SetDisplayMode>) {
                set_local_display_mode(state, c.width, c.height, c.refresh);
            } else if constexpr (std::is_same_v<C, core::command::KeepDisplayMode>) {
                keep_local_display_mode(state);
            } else if constexpr (std::is_same_v<C, core::command::QueryLocalFlags>) {
                refresh_permission_state(state, true);
            } else if constexpr (std::is_same_v<C, core::command::RequestLocalFlag>) {
                if (auto& probe = state.platform_permissions.probe) (void)probe->request_permission(c.argument);
                refresh_permission_state(state, true);
            } else if constexpr (std::is_same_v<C, core::command::ResetLocalFlag>) {
                if (auto& probe = state.platform_permissions.probe) probe->permission_action(c.argument);
            } else if constexpr (std::is_same_v<C, core::command::RefreshScreens>) {
                capture::send_capture(state.workers.capture,
                                      capture::CaptureCommand{capture::CaptureCommand::Kind::RefreshScreens});
            } else if constexpr (std::is_same_v<C, core::command::AnswerConsent>) {
                answer_consent(state, c.answer);
            } else if constexpr (std::is_same_v<C, core::command::SetSessionCode>) {
                state.context->tables.session_code.set(core::session_code_digits(c.code));
            } else if constexpr (std::is_same_v<C, core::command::RenewResumable>) {
                renew_resumable(state, now);
            } else if constexpr (std::is_same_v<C, core::command::ForgetResumable>) {
                forget_resumable(state, c.key, now);
            } else {
                static_assert(std::is_same_v<C, core::command::Shutdown>);
                // Handled by the command loop itself.
            }
        },
        command);
}

}  // namespace zanur::host::engine
