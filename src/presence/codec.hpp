// The presence message envelope: a `Message` to the text of one WebSocket message and back,
// with the checks that a received text must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "presence/json_value.hpp"
#include "presence/messages.hpp"

namespace zanur::presence {

enum class PresenceProtoError : std::uint8_t { Malformed, Unsupported, BadSignature };

std::string_view proto_error_text(PresenceProtoError e);
inline std::string_view display_text(PresenceProtoError e) { return proto_error_text(e); }

// A received text is refused unread above this many bytes.
inline constexpr std::size_t max_message_bytes = 16384;

// A decoded message with the object it was read from, every member kept (unknown ones too):
// signatures are checked over `raw`, and callers read "resume" of a connect_request there.
struct ParsedMessage {
    Message message;
    canonical_json::Object raw;
};

// The JSON object of a message: "t", then every field by its presence rule. Cannot fail.
canonical_json::Object to_json_object(const Message& message);

// The canonical text of a message; Malformed when a number has no canonical form.
Result<std::string, PresenceProtoError> to_canonical_json(const Message& message);

// Reads one received text: Malformed for anything that is not a well-formed message of a known
// kind, Unsupported for an object whose "t" names no kind.
Result<ParsedMessage, PresenceProtoError> parse_message(std::string_view text);

}  // namespace zanur::presence
