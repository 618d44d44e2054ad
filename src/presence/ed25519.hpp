// Pure Ed25519 (RFC 8032, no context, no pre-hash) over OpenSSL for presence signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "presence/messages.hpp"

namespace zanur::presence::ed25519 {

// The 32-byte public key of a 32-byte seed; nothing only if the crypto library fails.
std::optional<Bytes32> public_key(const Bytes32& seed);

// The 64-byte signature of `message`; nothing only if the crypto library fails.
std::optional<Bytes64> sign(const Bytes32& seed, std::span<const std::uint8_t> message);

// True when `signature` is valid for `message` under `public_key`. An invalid point or an
// S not below the group order gives false.
bool verify(const Bytes32& public_key, std::span<const std::uint8_t> message, const Bytes64& signature);

}  // namespace zanur::presence::ed25519
