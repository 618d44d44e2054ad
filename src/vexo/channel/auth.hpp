// The controller's proofs inside the secure channel: the password authentication (code 1)
// and the unattended authentication (code 35), and the host's answering proofs.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/error.hpp"
#include "vexo/channel/handshake.hpp"
#include "vexo/channel/secret.hpp"

namespace zanur::vexo::channel {

inline constexpr std::size_t max_display_name_bytes = 64;
inline constexpr std::size_t max_ticket_bytes = 1024;
inline constexpr std::size_t proof_size = 32;

struct UnattendedAuth {
    std::string ticket;
    std::string display_name;
    SecretKey client_proof;
};

struct AuthOutcome {
    std::string display_name;
    bool accepted = false;
    std::optional<SecretKey> server_proof;  // present exactly when accepted
};


// The display name of a well-formed authentication body (the record's plaintext after the code
// byte), without looking at its proof.
Result<std::string, VexoError> auth_display_name(ByteView body);

// Checks an authentication body (the record's plaintext after the code byte). A wrong
// proof is an outcome (accepted false), not an error.
Result<AuthOutcome, VexoError> check_auth(const HandshakeState& state, ByteView body);

// Decodes an unattended authentication body (after the code byte).
Result<UnattendedAuth, VexoError> decode_unattended_auth(ByteView body);
inline Result<UnattendedAuth, VexoError> parse_unattended_auth(ByteView body) { return decode_unattended_auth(body); }

// True only for a 32-byte proof equal, in constant time, to the expected unattended proof.
bool verify_unattended_proof(ByteView key, const Digest& transcript, std::string_view ticket, ByteView proof);

// Checks the unattended proof against the handshake's verifier key; whether the ticket is
// still valid is the caller's decision.
Result<AuthOutcome, VexoError> check_unattended_auth(const HandshakeState& state, const UnattendedAuth& auth);

}  // namespace zanur::vexo::channel
