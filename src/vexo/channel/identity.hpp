// The host's long-term Ed25519 identity with its printable fingerprint, and the device
// signer that binds that identity to the device enrolled with the rendezvous service.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "vexo/channel/curve.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::channel {

using DeviceId = std::array<std::uint8_t, 16>;

struct HostIdentity {
    std::string fingerprint;      // 8 groups of 4 lower-case hex digits, 39 characters
    Ed25519Key signing_key;
    PublicKey public_key;
};

struct DeviceSigner {
    Ed25519Key signing_key;
    DeviceId device_id;
};


DeviceSigner new_device_signer(const DeviceId& device_id, const SecretKey& device_seed);

HostIdentity host_identity_from_seed(const SecretKey& seed);

// A new identity from 32 fresh random bytes; its signing key keeps the seed for storage.
Result<HostIdentity, VexoError> generate_host_identity(RandomSource& random);

// The first 16 bytes of SHA-256(bytes) as hex, a space after every second byte but the last.
std::string fingerprint(ByteView bytes);

}  // namespace zanur::vexo::channel
