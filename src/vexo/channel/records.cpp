#include "vexo/channel/records.hpp"

#include <limits>

#include "vexo/channel/aead.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::vexo::channel {

namespace {

constexpr std::uint64_t last_counter = std::numeric_limits<std::uint64_t>::max();
// Every record is bound to the frame type that carries it.
constexpr std::uint8_t associated_data[1] = {static_cast<std::uint8_t>(FrameType::Sealed)};

AeadNonce nonce_for(std::uint64_t counter) {
    AeadNonce nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return nonce;
}

}  // namespace

Result<ChannelKeys, VexoError> host_channel_keys(const HandshakeState& state) {
    if (!state.keys_ready) return err(VexoError::bad_handshake_state());
    ChannelKeys keys;
    keys.send_key = state.host_to_controller_key;
    keys.receive_key = state.controller_to_host_key;
    return keys;
}

Result<std::vector<std::uint8_t>, VexoError> seal(ChannelKeys& keys, ByteView plaintext) {
    if (keys.send_counter == last_counter) return err(VexoError::counter_exhausted());
    auto sealed = aead_seal(keys.send_key, nonce_for(keys.send_counter), associated_data, plaintext);
    if (sealed) ++keys.send_counter;
    return sealed;
}

Result<std::vector<std::uint8_t>, VexoError> open(ChannelKeys& keys, ByteView record) {
    if (record.size() < aead_tag_size) return err(VexoError::aead_failure());
    if (keys.receive_counter == last_counter) return err(VexoError::counter_exhausted());
    auto plain = aead_open(keys.receive_key, nonce_for(keys.receive_counter), associated_data, record);
    if (plain) ++keys.receive_counter;
    return plain;
}

Result<void, VexoError> seal_record(ChannelKeys& keys, ByteView plaintext, std::vector<std::uint8_t>& out) {
    // A record that seals but cannot be framed would spend a counter value that the peer
    // never sees, so the frame limit is checked first (the cipher's own limit still wins).
    if (plaintext.size() < max_aead_plaintext && plaintext.size() + aead_tag_size >= 0xFFFFFFFFull) {
        return err(VexoError::frame_too_large(plaintext.size() + aead_tag_size));
    }
    auto sealed = seal(keys, plaintext);
    if (!sealed) return err(sealed.error());
    return encode_frame(static_cast<std::uint8_t>(FrameType::Sealed), *sealed, out);
}

}  // namespace zanur::vexo::channel
