#include "vexo/channel/auth.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "vexo/messages/display_name.hpp"
#include "vexo/channel/labels.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::vexo::channel {

namespace {

SecretKey answer_proof(const HandshakeState& state, std::string_view label, ByteView client_proof) {
    return hmac_sha256_parts(state.verifier->key, {bytes_of(label), state.transcript, client_proof});
}

}  // namespace

Result<std::string, VexoError> auth_display_name(ByteView body) {
    if (body.empty()) return err(VexoError::protocol("auth vide"));
    const std::size_t name_length = body[0];
    if (name_length > max_display_name_bytes || body.size() != name_length + 1 + proof_size) {
        return err(VexoError::protocol("auth mal formé"));
    }
    return messages::clean_display_name(body.subspan(1, name_length));
}

Result<AuthOutcome, VexoError> check_auth(const HandshakeState& state, ByteView body) {
    auto name = auth_display_name(body);
    if (!name) return err(std::move(name.error()));
    AuthOutcome outcome;
    outcome.display_name = std::move(name).value();
    const ByteView proof = body.last(proof_size);
    if (!state.keys_ready || !state.verifier) return err(VexoError::bad_handshake_state());

    const SecretKey expected =
        hmac_sha256_parts(state.verifier->key, {bytes_of(labels::client_proof), state.transcript});
    if (!expected.equals(proof)) return outcome;
    outcome.accepted = true;
    outcome.server_proof = answer_proof(state, labels::server_proof, proof);
    return outcome;
}

Result<UnattendedAuth, VexoError> decode_unattended_auth(ByteView body) {
    if (body.size() < 2) return err(VexoError::protocol("unattended_auth court"));
    const std::size_t n = big_endian::get_u16(body.data());
    if (n == 0 || n > max_ticket_bytes) return err(VexoError::protocol("longueur de ticket hors bornes"));
    if (body.size() <= n + 2) return err(VexoError::protocol("unattended_auth tronqué"));
    const std::size_t m = body[2 + n];
    if (m > max_display_name_bytes || body.size() != n + m + 35) {
        return err(VexoError::protocol("unattended_auth mal formé"));
    }
    const ByteView ticket = body.subspan(2, n);
    if (!text::is_utf8(ticket)) return err(VexoError::protocol("ticket non ASCII"));
    for (std::uint8_t b : ticket) {
        if (b < 0x21 || b > 0x7E) return err(VexoError::protocol("ticket non surveillé invalide"));
    }
    UnattendedAuth auth;
    auth.ticket.assign(reinterpret_cast<const char*>(ticket.data()), ticket.size());
    auth.display_name = messages::clean_display_name(body.subspan(3 + n, m));
    auth.client_proof = SecretKey(body.last<proof_size>());
    return auth;
}

bool verify_unattended_proof(ByteView key, const Digest& transcript, std::string_view ticket, ByteView proof) {
    const Digest ticket_hash = sha256_parts({bytes_of(ticket)});
    const SecretKey expected =
        hmac_sha256_parts(key, {bytes_of(labels::unattended_client_proof), transcript, ticket_hash});
    return proof.size() == proof_size && expected.equals(proof);
}

Result<AuthOutcome, VexoError> check_unattended_auth(const HandshakeState& state, const UnattendedAuth& auth) {
    if (!state.keys_ready || !state.verifier) return err(VexoError::bad_handshake_state());
    AuthOutcome outcome;
    outcome.display_name = auth.display_name;
    if (!verify_unattended_proof(state.verifier->key, state.transcript, auth.ticket, auth.client_proof)) {
        return outcome;
    }
    outcome.accepted = true;
    outcome.server_proof = answer_proof(state, labels::unattended_server_proof, auth.client_proof);
    return outcome;
}

}  // namespace zanur::vexo::channel
