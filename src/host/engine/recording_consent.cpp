#include "host/engine/recording_consent.hpp"

#include "host/engine/roster.hpp"

namespace zanur::host::engine {

namespace {

using record_consent::RecordAction;

void answer_requester(EngineState& state, vexo::messages::RecordAction value) {
    if (!state.recording.requester) return;
    auto it = state.sessions.find(*state.recording.requester);
    if (it == state.sessions.end()) return;
    (void)core::try_send_to_session(it->second.commands, core::to_peer::RecordState{value});
}

// The prompt names who asks: with several participants the requester need not be the
// controller whose request opened the session, so its own roster name comes first.
std::string requester_name(const EngineState& state) {
    if (state.recording.requester) {
        const auto p = participants::get(state.participants, std::to_string(*state.recording.requester));
        if (p && !p->name.empty()) return p->name;
    }
    return state.access->request ? record_consent::prompt_name(*state.access->request) : std::string();
}

}  // namespace

void record_consent_input(EngineState& state, record_consent::RecordInput input) {
    for (const auto action : record_consent::step(state.recording.consent, input)) {
        switch (action) {
            case RecordAction::IndicatorOff:
                core::emit_event(state.context->links.events, core::event::RecordingActive{false});
                break;
            case RecordAction::IndicatorOn:
                core::emit_event(state.context->links.events, core::event::RecordingActive{true});
                break;
            case RecordAction::ShowPrompt:
                core::emit_event(state.context->links.events, core::event::RecordingRequested{requester_name(state)});
                break;
            case RecordAction::ClosePrompt:
                core::emit_event(state.context->links.events, core::event::RecordingRequestClosed{});
                break;
            case RecordAction::ReplyGranted:
                answer_requester(state, vexo::messages::RecordAction::Accept);
                break;
            case RecordAction::ReplyDenied:
                answer_requester(state, vexo::messages::RecordAction::Deny);
                break;
            case RecordAction::ReplyStopped:
                answer_requester(state, vexo::messages::RecordAction::Stop);
                break;
        }
    }
    if (state.recording.consent == record_consent::NotRecording) state.recording.requester.reset();
}

void check_consent_owner(EngineState& state) {
    if (state.recording.requester && !is_participant(state, *state.recording.requester))
        record_consent_input(state, record_consent::RecordInput::RequesterGone);
}

}  // namespace zanur::host::engine
