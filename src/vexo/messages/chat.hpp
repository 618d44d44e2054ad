// Messages that carry people's text: chat (code 30), clipboard text (19), the rating
// ticket (31) and the host's power notice (38), with the chat-text check they share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "vexo/messages/json.hpp"

namespace zanur::vexo::messages {

struct ChatMsg {
    std::string id;     // 1..64 bytes
    std::string text;   // passes the chat-text check; kept untrimmed
    std::int64_t at = 0;
    std::optional<std::string> from;   // 1..64 bytes
    std::optional<std::string> name;   // at most 128 bytes
    friend bool operator==(const ChatMsg&, const ChatMsg&) = default;
};
struct ChatRead {
    std::string id;
    friend bool operator==(const ChatRead&, const ChatRead&) = default;
};
struct ChatAck {
    std::string id;
    friend bool operator==(const ChatAck&, const ChatAck&) = default;
};
struct ChatTyping {
    bool on = false;
    friend bool operator==(const ChatTyping&, const ChatTyping&) = default;
};
using ChatMessage = std::variant<ChatMsg, ChatRead, ChatAck, ChatTyping>;

enum class PowerKind : std::uint8_t { Restart = 0, Shutdown = 1, Off = 2, Sleep = 3, Logoff = 4, Cancel = 5 };

inline constexpr std::size_t chat_max_payload = 16'384;
inline constexpr std::size_t chat_max_id = 64;
inline constexpr std::size_t chat_max_name = 128;
inline constexpr std::size_t chat_max_chars = 4096;
inline constexpr std::size_t clipboard_max_bytes = 1'048'576;
inline constexpr std::size_t rating_ticket_max_bytes = 2048;

// A chat message; nothing (and no error) when "t" names no kind we know.
Result<std::optional<ChatMessage>, VexoError> decode_chat(std::span<const std::uint8_t> payload);
Result<Bytes, VexoError> encode_chat(const ChatMessage& message);

// Clipboard text from the controller; malformed UTF-8 sequences become U+FFFD.
Result<std::string, VexoError> decode_clipboard(std::span<const std::uint8_t> payload);
Result<std::string, VexoError> decode_rating_ticket(std::span<const std::uint8_t> payload);
Bytes encode_power_kind(PowerKind kind);

// Not blank once white space and byte-order marks are trimmed, and at most 4096 characters.
bool is_valid_text(std::string_view text);
std::optional<std::string> limit_text_4096(std::optional<std::string_view> text);

// The bytes as text with every maximal ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace zanur::vexo::messages
