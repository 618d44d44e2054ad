#include "host/engine/chat_relay.hpp"

#include "host/engine/roster.hpp"
#include "vexo/messages/chat.hpp"

namespace zanur::host::engine {

namespace msg = vexo::messages;

namespace {

// Each participant's session gets its own copy of the record.
void to_every_participant(EngineState& state, const msg::ChatMessage& message) {
    for (const auto& p : participants::sorted_list(state.participants)) {
        const auto id = parse_participant_id(p.id);
        if (!id) continue;
        auto it = state.sessions.find(*id);
        if (it == state.sessions.end()) continue;
        (void)core::try_send_to_session(it->second.commands, core::to_peer::Chat{message, {}, {}});
    }
}

}  // namespace

chat::ChatEvent chat_event_of(const msg::ChatMessage& message) {
    if (auto* m = std::get_if<msg::ChatMsg>(&message)) return chat::RemoteMessage{m->id, m->text, m->at};
    if (auto* a = std::get_if<msg::ChatAck>(&message)) return chat::Delivered{a->id};
    if (auto* r = std::get_if<msg::ChatRead>(&message)) return chat::Read{r->id};
    return chat::RemoteTyping{std::get<msg::ChatTyping>(message).on};
}

void apply_chat_event(EngineState& state, chat::ChatEvent event) {
    if (auto* line = std::get_if<chat::SendLocal>(&event); line && !msg::is_valid_text(line->text)) return;
    if (!state.chat) return;
    for (auto& out : chat::apply_event(*state.chat, std::move(event))) {
        if (auto* m = std::get_if<chat::SendMessage>(&out)) {
            to_every_participant(state, msg::ChatMsg{m->id, m->text, m->time, std::nullopt, std::nullopt});
        } else if (auto* t = std::get_if<chat::SendTyping>(&out)) {
            to_every_participant(state, msg::ChatTyping{t->typing});
        } else if (auto* r = std::get_if<chat::SendReadUpTo>(&out)) {
            to_every_participant(state, msg::ChatRead{r->id});
        } else if (auto* c = std::get_if<chat::MessageChanged>(&out)) {
            core::emit_event(state.context->links.events, core::event::ChatMessage{std::move(c->message)});
        } else if (auto* rt = std::get_if<chat::RemoteTypingChanged>(&out)) {
            core::emit_event(state.context->links.events, core::event::RemoteTyping{rt->typing});
        }
    }
}

}  // namespace zanur::host::engine
