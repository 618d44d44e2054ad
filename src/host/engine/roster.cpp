#include "host/engine/roster.hpp"

#include "host/engine/access_effects.hpp"
#include "host/core/text_routines.hpp"
#include "host/input/release.hpp"

namespace zanur::host::engine {

namespace msg = vexo::messages;

namespace {

msg::ParticipantRole role_of(participants::Role r) {
    return r == participants::Role::Controller ? msg::ParticipantRole::Controller : msg::ParticipantRole::Viewer;
}

msg::participants::Roster roster_message(const participants::RosterView& view) {
    msg::participants::Roster r;
    r.role = role_of(view.self_role);
    r.controller = view.controller;
    r.you = view.self_id;
    for (const auto& p : view.participants)
        r.peers.push_back(msg::Peer{p.id, p.name, role_of(p.role), p.joined_at});
    return r;
}

}  // namespace

std::optional<core::ConnectionId> parse_participant_id(std::string_view text) {
    auto ids = core::parse_ids({std::string(text)});
    if (ids.empty()) return std::nullopt;
    return ids.front();
}

std::optional<core::ConnectionId> controller_id(const EngineState& state) {
    if (!state.participants.controller) return std::nullopt;
    return parse_participant_id(*state.participants.controller);
}

bool is_participant(const EngineState& state, core::ConnectionId connection) {
    return participants::contains(state.participants, std::to_string(connection));
}

bool roster_full(const EngineState& state) {
    const std::size_t taken = state.participants.members.size() + state.attach.admitted.size();
    return taken >= state.participants.config.extra_limit + 1;
}

void send_to(EngineState& state, core::ConnectionId connection, core::EngineToPeer message) {
    if (auto it = state.sessions.find(connection); it != state.sessions.end())
        (void)core::try_send_to_session(it->second.commands, std::move(message));
}

void send_to_session(EngineState& state, core::ConnectionId connection, msg::ParticipantsMessage message) {
    send_to(state, connection, core::to_peer::Participants{std::move(message)});
}

void notify_controller(EngineState& state, msg::ParticipantsMessage message, std::optional<core::ConnectionId> excluded) {
    const auto controller = controller_id(state);
    if (!controller || controller == excluded) return;
    send_to_session(state, *controller, std::move(message));
}

void notify_participants(EngineState& state, const msg::ParticipantsMessage& message) {
    for (const auto& p : participants::sorted_list(state.participants))
        if (auto id = parse_participant_id(p.id)) send_to_session(state, *id, message);
}

void publish_roster(EngineState& state) {
    const auto controller = controller_id(state);
    state.publishers.modify_control_view([&](context::ControlView& v) { v.controller = controller; });
    const auto list = participants::sorted_list(state.participants);
    for (const auto& p : list) {
        auto view = participants::snapshot_for(state.participants, p.id);
        auto id = parse_participant_id(p.id);
        if (view && id) send_to_session(state, *id, roster_message(*view));
    }
    core::event::RosterChanged changed;
    for (const auto& p : list)
        changed.participants.push_back(
            core::RosterEntry{p.id, p.name, state.participants.controller && *state.participants.controller == p.id});
    changed.controller = state.participants.controller;
    core::emit_event(state.context->links.events, std::move(changed));
}

void control_changed(EngineState& state, std::optional<core::ConnectionId> old_controller) {
    // No key may stay pressed for whoever drives the host next.
    if (controller_id(state) != old_controller) input::release_pressed(*state.context->services.input);
    publish_roster(state);
}

void control_request_withdrawn(EngineState& state, const std::string& id) {
    const auto connection = parse_participant_id(id);
    if (!connection) return;
    const auto p = participants::get(state.participants, id);
    send_to_session(state, *connection,
                    msg::participants::Notice{msg::NoticeKind::ControlDenied, id, p ? p->name : std::string()});
}

void participant_left(EngineState& state, const std::string& id, const std::string& name,
                      std::optional<core::ConnectionId> old_controller, core::SessionEndReason reason) {
    control_changed(state, old_controller);
    notify_controller(state, msg::participants::Notice{msg::NoticeKind::Left, id, name}, std::nullopt);
    if (state.participants.members.empty()) session_ended(state, reason, true);
}

void kick(EngineState& state, std::string_view actor, const std::string& id) {
    const auto p = participants::get(state.participants, id);
    const std::string name = p ? p->name : std::string();
    const auto old = controller_id(state);
    if (!participants::kick(state.participants, actor, id)) return;
    if (auto connection = parse_participant_id(id)) {
        if (auto it = state.sessions.find(*connection); it != state.sessions.end())
            (void)core::try_send_to_session(it->second.commands,
                                      core::to_peer::Stop{core::GoodbyeCode::StoppedOnHost, core::SessionEndReason::StoppedOnHost});
    }
    participant_left(state, id, name, old, core::SessionEndReason::StoppedOnHost);
}

void grant_control_by_host(EngineState& state, const std::string& id) {
    const auto old = controller_id(state);
    if (participants::grant_control(state.participants, participants::host_actor, id)) control_changed(state, old);
}

void reclaim_control_by_host(EngineState& state) {
    const auto old = controller_id(state);
    if (participants::reclaim_control(state.participants)) control_changed(state, old);
}

void dismiss_control_request_by_host(EngineState& state, const std::string& id) {
    if (participants::withdraw_control_request(state.participants, participants::host_actor, id))
        control_request_withdrawn(state, id);
}

void notify_local_activity(EngineState& state, bool active) {
    notify_participants(state, msg::participants::InputSuspended{active, msg::SuspendReason::Local});
}

}  // namespace zanur::host::engine
