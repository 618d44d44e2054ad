// Sealed records: every session message after the ServerHello, encrypted with
// ChaCha20-Poly1305 under its direction's key, the record's position as nonce.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/error.hpp"
#include "vexo/channel/handshake.hpp"
#include "vexo/channel/secret.hpp"

namespace zanur::vexo::channel {

// One per connection. Each direction's operations must be serialised by the owner: the
// counters are the nonces, and a lost, repeated or reordered record fails to open.
struct ChannelKeys {
    SecretKey send_key;
    SecretKey receive_key;
    std::uint64_t send_counter = 0;
    std::uint64_t receive_counter = 0;
};


// The host's keys from a finished handshake: it sends with the host-to-controller key and
// receives with the controller-to-host key, both counters at 0. BadHandshakeState when the
// handshake has produced no keys.
Result<ChannelKeys, VexoError> host_channel_keys(const HandshakeState& state);

// Ciphertext ‖ 16-byte tag; advances the send counter on success only.
Result<std::vector<std::uint8_t>, VexoError> seal(ChannelKeys& keys, ByteView plaintext);

// The plaintext of the next record; advances the receive counter on success only.
Result<std::vector<std::uint8_t>, VexoError> open(ChannelKeys& keys, ByteView record);

// Seals the plaintext (built with channel::push_message) and appends it as one Sealed frame;
// nothing is appended on error.
Result<void, VexoError> seal_record(ChannelKeys& keys, ByteView plaintext, std::vector<std::uint8_t>& out);

}  // namespace zanur::vexo::channel
