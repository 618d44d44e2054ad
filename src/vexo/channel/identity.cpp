#include "vexo/channel/identity.hpp"

namespace zanur::vexo::channel {

DeviceSigner new_device_signer(const DeviceId& device_id, const SecretKey& device_seed) {
    return DeviceSigner{Ed25519Key(device_seed), device_id};
}

HostIdentity host_identity_from_seed(const SecretKey& seed) {
    Ed25519Key key(seed);
    PublicKey pub = key.public_key();
    return HostIdentity{fingerprint(pub), std::move(key), pub};
}

Result<HostIdentity, VexoError> generate_host_identity(RandomSource& random) {
    SecretKey seed;
    if (!random.fill(seed.span())) return err(VexoError::random_unavailable());
    return host_identity_from_seed(seed);
}

std::string fingerprint(ByteView bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const Digest digest = sha256_parts({bytes});
    std::string out;
    out.reserve(39);
    for (std::size_t i = 0; i < 16; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
        if (i % 2 == 1 && i != 15) out.push_back(' ');
    }
    return out;
}

}  // namespace zanur::vexo::channel
