// The engine's handling of the records that sessions, the handshake and workers post: one
// branch per record, each run to the end on the command loop.
#include "common/log.hpp"
#include "host/engine/capture_demand.hpp"
#include "host/engine/access_effects.hpp"
#include "host/engine/attach.hpp"
#include "host/engine/chat_relay.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine/display_workers.hpp"
#include "host/engine/recording_consent.hpp"
#include "host/engine/roster.hpp"
#include "host/core/relayed_chat.hpp"
#include "host/input/release.hpp"

namespace zanur::host::engine {

namespace {

namespace msg = vexo::messages;
namespace rec = core::peer_record;


std::string participant_name(const EngineState& state, const std::string& id) {
    const auto p = participants::get(state.participants, id);
    return p ? p->name : std::string();
}

void session_active(EngineState& state, rec::SessionActive& r, Instant now) {
    const core::ConnectionId c = r.connection;
    bool evicted_old = false;
    if (auto it = state.attach.evicted_old.find(c); it != state.attach.evicted_old.end()) {
        evicted_old = it->second;
        state.attach.evicted_old.erase(it);
    }
    AdmittedJoiner joiner{std::string(), state.attach.accept_with_control, false};
    if (auto it = state.attach.admitted.find(c); it != state.attach.admitted.end()) {
        joiner = std::move(it->second);
        state.attach.admitted.erase(it);
    }
    const bool was_empty = state.participants.members.empty();
    const std::string id = std::to_string(c);
    const std::string name = core::participant_name(r.name, r.label);
    if (!participants::admit(state.participants, joiner.key, id, name, joiner.may_take_control)) {
        send_to(state, c, core::to_peer::Stop{core::GoodbyeCode::StoppedOnHost, core::SessionEndReason::StoppedOnHost});
        if (evicted_old) end_if_empty(state);
        return;
    }
    const bool fresh = !evicted_old && was_empty;
    if (!fresh && joiner.takes_control) {
        const auto old = controller_id(state);
        if (participants::grant_control(state.participants, participants::host_actor, id) && controller_id(state) != old)
            input::release_pressed(*state.context->services.input);
    }
    publish_resumable(state, now);
    if (!fresh && !evicted_old) {
        if (controller_id(state) != c)
            notify_controller(state, msg::participants::Notice{msg::NoticeKind::Joined, id, name}, std::nullopt);
    } else if (fresh) {
        core::emit_event(state.context->links.events, core::event::SessionStarted{r.label, r.name, state.access->permissions});
    }
    // The roster reaches the window on every join, so the person at the computer always sees
    // who is watching, also when a further controller was let in without asking.
    publish_roster(state);
    // A fresh session may need a virtual screen first (a host without a physical one): the
    // capture waits until the virtual-display worker is done.
    if (fresh && state.context->settings.config.hold_capture_at_start) hold_capture_for_screen(state, c);
    apply_capture_request(state);
    apply_cursor_set(state);
}

void chat_from_controller(EngineState& state, rec::ChatFromController& r) {
    if (!is_participant(state, r.connection)) return;
    const std::string id = std::to_string(r.connection);
    if (std::holds_alternative<msg::ChatMsg>(r.message)) {
        const std::string name = participant_name(state, id);
        const auto list = participants::sorted_list(state.participants);
        if (list.size() > 1) {
            // The relayed copy names its writer, so that the others can tell who wrote it. The
            // writer's session refuses a line whose copy is too long while others are in its
            // roster; one it acknowledged alone goes to nobody who joined since.
            auto copy = core::relayable_copy(std::get<msg::ChatMsg>(r.message), r.connection, name);
            if (!copy) {
                log::line(std::string(log::in_language("chat : message non relayé, trop long une fois relayé (",
                                                       "chat: message not relayed, too long once relayed (")) +
                          vexo::format(copy.error()) + ")");
            } else {
                const msg::ChatMessage relayed = std::move(copy).value();
                for (const auto& p : list) {
                    const auto other = parse_participant_id(p.id);
                    if (!other || *other == r.connection) continue;
                    send_to(state, *other, core::to_peer::Chat{relayed, id, name});
                }
            }
        }
        core::emit_event(state.context->links.events, core::event::ChatSender{id, name});
    }
    apply_chat_event(state, chat_event_of(r.message));
}

void participants_request(EngineState& state, rec::ParticipantsRequest& r) {
    if (!is_participant(state, r.connection)) return;
    const std::string sender = std::to_string(r.connection);
    auto& roster = state.participants;
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::participants::RequestControl>) {
                const auto result = participants::request_control(roster, sender);
                if (result == participants::control_queued_with_controller)
                    notify_controller(state, msg::participants::ControlRequest{sender}, std::nullopt);
                else if (result == participants::control_queued_no_controller)
                    core::emit_event(state.context->links.events, core::event::ControlRequested{sender, participant_name(state, sender)});
            } else if constexpr (std::is_same_v<M, msg::participants::Grant>) {
                const auto old = controller_id(state);
                if (participants::grant_control(roster, sender, m.to)) control_changed(state, old);
            } else if constexpr (std::is_same_v<M, msg::participants::Deny>) {
                if (participants::withdraw_control_request(roster, sender, m.to)) control_request_withdrawn(state, m.to);
            } else if constexpr (std::is_same_v<M, msg::participants::Release>) {
                const auto old = controller_id(state);
                if (participants::hand_over_from(roster, sender)) control_changed(state, old);
            } else if constexpr (std::is_same_v<M, msg::participants::Kick>) {
                kick(state, sender, m.id);
            } else if constexpr (std::is_same_v<M, msg::participants::JoinAnswer>) {
                if (controller_id(state) != r.connection) return;
                const core::JoinDecision answer = m.answer == msg::JoinAnswerKind::View      ? core::JoinDecision::View
                                          : m.answer == msg::JoinAnswerKind::Control ? core::JoinDecision::ViewAndControl
                                                                                     : core::JoinDecision::Refuse;
                answer_pending(state, answer);
            }
            // Roster views and notices are the host's own messages; from a controller they mean nothing.
        },
        r.message);
}

void rating_ticket(EngineState& state, rec::RatingTicket& r) {
    if (!is_participant(state, r.connection)) return;
    const std::string id = std::to_string(r.connection);
    for (auto& e : state.window.recap) {
        if (e.participant_id == id) {
            e.ticket = std::move(r.ticket);
            return;
        }
    }
    state.window.recap.push_back(core::RecapEntry{id, participant_name(state, id), std::move(r.ticket)});
}

void sas_ready(EngineState& state, rec::SasReady& r) {
    if (!is_participant(state, r.connection)) return;
    const std::string id = std::to_string(r.connection);
    std::erase_if(state.window.sas, [&](const core::SasEntry& e) { return e.connection == r.connection; });
    state.window.sas.push_back(
        core::SasEntry{r.connection, id, participant_name(state, id), r.sas.words, vexo::channel::sas::group_code(r.sas.code)});
    core::emit_event(state.context->links.events, core::event::SasList{state.window.sas});
}

void record_request(EngineState& state, rec::RecordRequest& r) {
    if (!is_participant(state, r.connection)) {
        if (r.kind == rec::RecordRequest::Kind::Ask) send_to(state, r.connection, core::to_peer::RecordState{vexo::messages::RecordAction::Deny});
        return;
    }
    switch (r.kind) {
        case rec::RecordRequest::Kind::Ask:
            state.recording.requester = r.connection;
            record_consent_input(state, record_consent::RecordInput::ControllerAsks);
            break;
        case rec::RecordRequest::Kind::Stop:
            record_consent_input(state, record_consent::RecordInput::ControllerCancels);
            break;
    }
}

void consent_request(EngineState& state, rec::ConsentRequest& r) {
    const auto phase = state.access->phase;
    const auto& config = state.context->settings.config;
    bool busy = state.attach.consent_waiter || phase != access::AccessPhase::Idle;
    if (config.multi_participant && config.participants &&
        state.participants.members.size() < state.participants.config.extra_limit + 1)
        busy = state.attach.consent_waiter || phase == access::AccessPhase::Pending ||
               phase == access::AccessPhase::Ended;
    if (busy) return;  // the reply goes unanswered: the session sees the host busy
    core::emit_event(state.context->links.events,
               core::event::ConsentRequested{r.name, r.unattended_text, r.device_id, config.consent_timeout});
    state.attach.consent_waiter = ConsentWaiter{r.connection, std::move(r.reply)};
}

void privacy_report(EngineState& state, rec::PrivacyReport& r) {
    std::string detail;
    if (r.active) detail = std::string("blockInput=") + (r.block_input ? "true" : "false");
    else detail = "reason=" + r.reason.value_or("controller");
    access::audit_privacy(*state.access, r.active != 0, detail);
    core::emit_event(state.context->links.events, core::event::PrivacyChanged{r.reason, r.active, r.active ? r.block_input : std::uint8_t{0}});
}

}  // namespace

void handle_peer_record(EngineState& state, core::PeerToEngine record, Instant now) {
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, rec::Attach>) {
                attach_request(state, std::move(r.request), now);
            } else if constexpr (std::is_same_v<R, rec::Resume>) {
                resume_request(state, r.key, r.generation, std::move(r.request), now);
            } else if constexpr (std::is_same_v<R, rec::ResumeRevoked>) {
                publish_resumable(state, now);
            } else if constexpr (std::is_same_v<R, rec::AttachRecheck>) {
                state.attach.recheck_armed = false;
                recheck_parked(state, now);
            } else if constexpr (std::is_same_v<R, rec::FailedAttempt>) {
                apply_access_effects(state, access::handle_event(*state.access, access::FailedAttempt{r.caller_key}),
                                     core::SessionEndReason::ProtocolOrIo);
            } else if constexpr (std::is_same_v<R, rec::SessionActive>) {
                session_active(state, r, now);
            } else if constexpr (std::is_same_v<R, rec::CaptureRequest>) {
                state.capture_demand.requests[r.connection] = {r.max_size, r.max_fps};
                apply_capture_request(state);
            } else if constexpr (std::is_same_v<R, rec::CursorRequested>) {
                state.capture_demand.cursor_set.insert(r.connection);
                apply_cursor_set(state);
            } else if constexpr (std::is_same_v<R, rec::LightenRequest>) {
                state.capture_demand.lighten_requests[r.connection] = r.switches;
                apply_lighten(state);
            } else if constexpr (std::is_same_v<R, rec::PrivacyReport>) {
                privacy_report(state, r);
            } else if constexpr (std::is_same_v<R, rec::ExecAudit>) {
                access::audit_exec(*state.access, r.record.finished, core::format_description(r.record));
            } else if constexpr (std::is_same_v<R, rec::VirtualDisplayAudit>) {
                access::audit_virtual_display(*state.access, r.detail);
            } else if constexpr (std::is_same_v<R, rec::CaptureHoldReleased>) {
                if (state.capture_demand.hold == r.connection) {
                    state.capture_demand.hold.reset();
                    apply_capture_request(state);
                }
            } else if constexpr (std::is_same_v<R, rec::ChatFromController>) {
                chat_from_controller(state, r);
            } else if constexpr (std::is_same_v<R, rec::ParticipantsRequest>) {
                participants_request(state, r);
            } else if constexpr (std::is_same_v<R, rec::RatingTicket>) {
                rating_ticket(state, r);
            } else if constexpr (std::is_same_v<R, rec::SasReady>) {
                sas_ready(state, r);
            } else if constexpr (std::is_same_v<R, rec::RecordRequest>) {
                record_request(state, r);
            } else if constexpr (std::is_same_v<R, rec::ConsentRequest>) {
                consent_request(state, r);
            } else {
                static_assert(std::is_same_v<R, rec::ConnectionEnded>);
                connection_ended(state, r.connection, r.reason, r.origin, now);
            }
        },
        record);
}

}  // namespace zanur::host::engine
