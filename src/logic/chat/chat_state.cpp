#include "logic/chat/chat_state.hpp"

#include "common/overloaded.hpp"
#include "common/saturating.hpp"
#include "common/text.hpp"

namespace zanur::chat {
namespace {

// Whether `now` is at least `span` after `since`; a clock that went back is never late.
bool elapsed(std::int64_t now, std::int64_t since, std::int64_t span) {
    const std::int64_t d = sat_sub(now, since);
    return d >= span;
}

// Appends a message and drops the oldest ones beyond the bounds (never the new one).
void keep(ChatState& s, ChatMessage message) {
    s.kept_text_bytes += message.text.size();
    s.messages.push_back(std::move(message));
    while (s.messages.size() > 1 &&
           (s.messages.size() > max_kept_messages || s.kept_text_bytes > max_kept_text_bytes)) {
        s.kept_text_bytes -= s.messages.front().text.size();
        s.messages.pop_front();
    }
}

}  // namespace

ChatState::ChatState(ClockHandle c) : clock(std::move(c)) {
    const std::int64_t now = clock->now_ms();
    local_typing_sent_at = now;
    local_typing_last_at = now;
}

void raise_status(ChatState& state, std::size_t index, Status level, std::vector<ChatEffect>& effects) {
    auto& m = state.messages.at(index);
    if (static_cast<std::uint8_t>(m.status) >= static_cast<std::uint8_t>(level)) return;
    m.status = level;
    effects.push_back(MessageChanged{m});
}

std::vector<ChatEffect> apply_event(ChatState& s, ChatEvent event) {
    std::vector<ChatEffect> fx;
    const std::int64_t now = s.clock->now_ms();
    auto find_local = [&](const std::string& id) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < s.messages.size(); ++i)
            if (s.messages[i].direction == Direction::Local && s.messages[i].id == id) return static_cast<std::ptrdiff_t>(i);
        return -1;
    };
    std::visit(
        Overloaded{
            [&](RemoteMessage& e) {
                if (text::count_scalars(e.text) > max_text_chars) return;
                keep(s, {std::move(e.id), std::move(e.text), e.time, Direction::Remote, Status::Delivered});
                if (s.remote_typing) {
                    s.remote_typing = false;
                    fx.push_back(RemoteTypingChanged{false});
                }
                fx.push_back(MessageChanged{s.messages.back()});
            },
            [&](Delivered& e) {
                if (auto k = find_local(e.id); k >= 0) raise_status(s, static_cast<std::size_t>(k), Status::Delivered, fx);
            },
            [&](Read& e) {
                const auto k = find_local(e.id);
                if (k < 0) return;
                for (std::size_t i = 0; i <= static_cast<std::size_t>(k); ++i)
                    if (s.messages[i].direction == Direction::Local) raise_status(s, i, Status::Read, fx);
            },
            [&](RemoteTyping& e) {
                s.remote_typing_at = now;
                if (e.typing != s.remote_typing) {
                    s.remote_typing = e.typing;
                    fx.push_back(RemoteTypingChanged{e.typing});
                }
            },
            [&](SendLocal& e) {
                if (text::trim_whitespace_and_bom(e.text).empty()) return;
                std::string id = "c" + std::to_string(s.message_counter);
                ++s.message_counter;
                keep(s, {id, e.text, now, Direction::Local, Status::Sent});
                if (s.local_typing) {
                    s.local_typing = false;
                    fx.push_back(SendTyping{false});
                }
                fx.push_back(SendMessage{std::move(id), std::move(e.text), now});
                fx.push_back(MessageChanged{s.messages.back()});
            },
            [&](LocalTyping& e) {
                if (e.typing) {
                    s.local_typing_last_at = now;
                    if (!s.local_typing || elapsed(now, s.local_typing_sent_at, typing_repeat_ms)) {
                        s.local_typing = true;
                        s.local_typing_sent_at = now;
                        fx.push_back(SendTyping{true});
                    }
                } else if (s.local_typing) {
                    s.local_typing = false;
                    fx.push_back(SendTyping{false});
                }
            },
            [&](MarkRead&) {
                const ChatMessage* last = nullptr;
                for (auto& m : s.messages) {
                    if (m.direction == Direction::Remote && m.status != Status::Read) {
                        m.status = Status::Read;
                        last = &m;
                    }
                }
                if (last) fx.push_back(SendReadUpTo{last->id});
            },
            [&](Tick&) {
                if (s.local_typing && elapsed(now, s.local_typing_last_at, typing_idle_ms)) {
                    s.local_typing = false;
                    fx.push_back(SendTyping{false});
                }
                if (s.remote_typing && elapsed(now, s.remote_typing_at, typing_idle_ms)) {
                    s.remote_typing = false;
                    fx.push_back(RemoteTypingChanged{false});
                }
            },
        },
        event);
    return fx;
}

}  // namespace zanur::chat
