// Presence signatures: the Ed25519 signature in "sig" of hello and connect_request, over the
// canonical text of the message without "sig" and "srv".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "presence/codec.hpp"

namespace zanur::presence {

// "zanur-presence-v1": opens every presence signature text, followed by one zero byte.
inline constexpr std::string_view presence_signature_label = "zanur-presence-v1";

// The label, 0x00, and the canonical text of the object without "sig" and "srv". Malformed when
// `value` is not an object or has no canonical text.
Result<std::string, PresenceProtoError> signature_text(const canonical_json::Value& value);

// Signs a hello or connect_request with the 32-byte device seed and stores the signature in its
// "sig". Unsupported for any other kind, Malformed when the text cannot be made; on failure the
// message is left as it was.
Result<void, PresenceProtoError> sign_message(Message& message, const Bytes32& seed);

// Checks the "sig" of the received object against `public_key`; every failure is BadSignature.
Result<void, PresenceProtoError> verify_signature(const ParsedMessage& parsed, const Bytes32& public_key);

}  // namespace zanur::presence
