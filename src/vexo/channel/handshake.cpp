#include "vexo/channel/handshake.hpp"

#include "common/bytes.hpp"
#include "vexo/channel/curve.hpp"
#include "vexo/channel/labels.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::vexo::channel {

Result<std::vector<std::uint8_t>, VexoError> accept_client_hello(HandshakeState& state, ByteView client_hello,
                                                                 RandomSource& random) {
    SecretKey ephemeral;
    if (!random.fill(ephemeral.span())) return err(VexoError::random_unavailable());
    Nonce server_nonce{};
    if (!random.fill(server_nonce)) return err(VexoError::random_unavailable());
    return build_server_hello(state, client_hello, std::move(ephemeral), server_nonce);
}

Result<std::vector<std::uint8_t>, VexoError> build_server_hello(HandshakeState& state, ByteView client_hello,
                                                                SecretKey ephemeral_secret, const Nonce& server_nonce) {
    if (client_hello.size() != client_hello_size) return err(VexoError::protocol("clientHello mal formé"));
    if (client_hello[0] != protocol_version) return err(VexoError::unsupported_version(client_hello[0]));
    // Without an identity and a verifier there is nothing to sign or to prove against.
    if (!state.identity || !state.verifier) return err(VexoError::bad_handshake_state());

    std::copy(client_hello.begin() + 33, client_hello.end(), state.client_nonce.begin());
    state.client_nonce_present = true;

    const PublicKey host_ephemeral = x25519_public(ephemeral_secret);

    std::vector<std::uint8_t> hello;
    hello.reserve(server_hello_size);
    hello.push_back(protocol_version);
    hello.insert(hello.end(), host_ephemeral.begin(), host_ephemeral.end());
    hello.insert(hello.end(), server_nonce.begin(), server_nonce.end());
    hello.insert(hello.end(), state.verifier->salt.begin(), state.verifier->salt.end());
    big_endian::put_u32(hello, state.verifier->iterations);
    hello.insert(hello.end(), state.identity->public_key.begin(), state.identity->public_key.end());

    const Digest signed_hash = sha256_parts({client_hello, hello});
    std::vector<std::uint8_t> to_sign;
    to_sign.reserve(labels::hello_signature.size() + signed_hash.size());
    const ByteView label = bytes_of(labels::hello_signature);
    to_sign.insert(to_sign.end(), label.begin(), label.end());
    to_sign.insert(to_sign.end(), signed_hash.begin(), signed_hash.end());
    const Signature signature = state.identity->signing_key.sign(to_sign);
    hello.insert(hello.end(), signature.begin(), signature.end());

    const Digest transcript = sha256_parts({client_hello, hello});
    auto keys = derive_keys(ephemeral_secret, client_hello.subspan(1, 32), transcript);
    ephemeral_secret.clear();
    if (!keys) return err(keys.error());

    // Assigning over the old keys overwrites them in place.
    state.controller_to_host_key = keys->controller_to_host;
    state.host_to_controller_key = keys->host_to_controller;
    state.transcript = transcript;
    state.keys_ready = true;
    return hello;
}

Result<DerivedKeys, VexoError> derive_keys(const SecretKey& ephemeral_secret, ByteView controller_public,
                                           const Digest& transcript) {
    auto shared = x25519_shared(ephemeral_secret, controller_public);
    if (!shared) return err(shared.error());
    DerivedKeys keys;
    keys.controller_to_host = hkdf_sha256(*shared, transcript, bytes_of(labels::key_controller_to_host));
    keys.host_to_controller = hkdf_sha256(*shared, transcript, bytes_of(labels::key_host_to_controller));
    keys.transcript = transcript;
    return keys;
}

std::array<std::uint8_t, host_binding_size> sign_host_binding(const DeviceSigner& signer,
                                                              const PublicKey& host_identity_public) {
    std::vector<std::uint8_t> message;
    message.reserve(labels::host_binding.size() + signer.device_id.size() + host_identity_public.size());
    const ByteView label = bytes_of(labels::host_binding);
    message.insert(message.end(), label.begin(), label.end());
    message.insert(message.end(), signer.device_id.begin(), signer.device_id.end());
    message.insert(message.end(), host_identity_public.begin(), host_identity_public.end());
    const Signature signature = signer.signing_key.sign(message);
    std::array<std::uint8_t, host_binding_size> proof{};
    proof[0] = 1;
    std::copy(signature.begin(), signature.end(), proof.begin() + 1);
    return proof;
}

}  // namespace zanur::vexo::channel
