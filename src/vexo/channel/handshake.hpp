// The host side of the secure channel handshake: ClientHello in, signed ServerHello out,
// channel keys derived from an ephemeral X25519 exchange with HKDF over the transcript.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/error.hpp"
#include "vexo/channel/identity.hpp"
#include "vexo/channel/secret.hpp"
#include "vexo/channel/verifier.hpp"

namespace zanur::vexo::channel {

inline constexpr std::uint8_t protocol_version = 1;
inline constexpr std::size_t client_hello_size = 65;
inline constexpr std::size_t hello_size = 117;          // the signed part of the ServerHello
inline constexpr std::size_t server_hello_size = 181;   // hello followed by its signature
inline constexpr std::size_t host_binding_size = 65;

using Nonce = std::array<std::uint8_t, 32>;

// One per connection, owned by the connection's task. Its keys wipe themselves when dropped.
struct HandshakeState {
    std::shared_ptr<const HostIdentity> identity;
    std::shared_ptr<const PasswordVerifier> verifier;
    bool keys_ready = false;
    SecretKey controller_to_host_key;
    SecretKey host_to_controller_key;
    Digest transcript{};
    bool client_nonce_present = false;
    Nonce client_nonce{};
};

struct DerivedKeys {
    SecretKey controller_to_host;
    SecretKey host_to_controller;
    Digest transcript;
};


// Draws the ephemeral secret and then the server nonce from `random`, then builds the
// ServerHello (181 bytes). A failed draw gives RandomUnavailable with nothing stored.
Result<std::vector<std::uint8_t>, VexoError> accept_client_hello(HandshakeState& state, ByteView client_hello,
                                                                 RandomSource& random);

// The deterministic core of accept_client_hello. The ephemeral secret is wiped once used.
Result<std::vector<std::uint8_t>, VexoError> build_server_hello(HandshakeState& state, ByteView client_hello,
                                                                SecretKey ephemeral_secret, const Nonce& server_nonce);

// Both channel keys from the ephemeral exchange, salted with the transcript hash.
Result<DerivedKeys, VexoError> derive_keys(const SecretKey& ephemeral_secret, ByteView controller_public,
                                           const Digest& transcript);

// The 65-byte host-binding proof: format byte 1, then the device key's signature over
// binding label ‖ device id ‖ host identity public key.
std::array<std::uint8_t, host_binding_size> sign_host_binding(const DeviceSigner& signer,
                                                              const PublicKey& host_identity_public);

}  // namespace zanur::vexo::channel
