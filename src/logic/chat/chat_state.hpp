// The chat conversation of one session as a reducer: one event in, the effects to carry
// out (messages and marks to send, changes to show) out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.hpp"

namespace zanur::chat {

enum class Direction : std::uint8_t { Remote = 0, Local = 1 };
enum class Status : std::uint8_t { Sent = 0, Delivered = 1, Read = 2 };

// The longest text, in Unicode scalar values, accepted from either side.
inline constexpr std::size_t max_text_chars = 4096;
// The conversation keeps at most this many messages and this many bytes of text; the oldest
// go first. Chat needs no permission, so its history must not grow with what a peer sends.
inline constexpr std::size_t max_kept_messages = 500;
inline constexpr std::size_t max_kept_text_bytes = 512 * 1024;
// A typing announcement is repeated at most this often, and typing expires after the idle time.
inline constexpr std::int64_t typing_repeat_ms = 3000;
inline constexpr std::int64_t typing_idle_ms = 5000;

struct ChatMessage {
    std::string id;    // local: "c" + counter; remote: the technician's id
    std::string text;  // as sent, not trimmed
    std::int64_t at = 0;
    Direction direction = Direction::Remote;
    Status status = Status::Sent;  // only ever rises
    bool operator==(const ChatMessage&) const = default;
};

struct RemoteMessage { std::string id; std::string text; std::int64_t time = 0; };
struct Delivered { std::string id; };
struct Read { std::string id; };
struct RemoteTyping { bool typing = false; };
struct SendLocal { std::string text; };
struct LocalTyping { bool typing = false; };
struct MarkRead {};
struct Tick {};
using ChatEvent = std::variant<RemoteMessage, Delivered, Read, RemoteTyping, SendLocal, LocalTyping, MarkRead, Tick>;

struct SendMessage { std::string id; std::string text; std::int64_t time = 0; bool operator==(const SendMessage&) const = default; };
struct SendTyping { bool typing = false; bool operator==(const SendTyping&) const = default; };
struct SendReadUpTo { std::string id; bool operator==(const SendReadUpTo&) const = default; };
struct MessageChanged { ChatMessage message; bool operator==(const MessageChanged&) const = default; };
struct RemoteTypingChanged { bool typing = false; bool operator==(const RemoteTypingChanged&) const = default; };
using ChatEffect = std::variant<SendMessage, SendTyping, SendReadUpTo, MessageChanged, RemoteTypingChanged>;

struct ChatState {
    explicit ChatState(ClockHandle clock);

    std::deque<ChatMessage> messages;  // oldest first, within the bounds above
    std::size_t kept_text_bytes = 0;
    std::uint64_t message_counter = 0;
    bool remote_typing = false;
    std::int64_t remote_typing_at = 0;
    bool local_typing = false;
    std::int64_t local_typing_sent_at;
    std::int64_t local_typing_last_at;
    ClockHandle clock;
};

// A remote message whose text is longer than max_text_chars is dropped without effect: the
// technician's side must not be able to grow the host's memory without bound.
std::vector<ChatEffect> apply_event(ChatState& state, ChatEvent event);

void raise_status(ChatState& state, std::size_t index, Status level, std::vector<ChatEffect>& effects);

}  // namespace zanur::chat
