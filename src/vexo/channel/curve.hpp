// X25519 key agreement and Ed25519 signatures (deterministic) over OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/error.hpp"
#include "vexo/channel/secret.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace zanur::vexo::channel {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;


// The X25519 public key of a 32-byte secret (multiplication of the base point).
PublicKey x25519_public(const SecretKey& secret);

// X25519(secret, peer public). A peer key of small order makes the result all zeros; that
// is refused with BadEphemeralKey, as it would hand an attacker a known shared secret.
Result<SecretKey, VexoError> x25519_shared(const SecretKey& secret, ByteView peer_public);

// An Ed25519 signing key made from its 32-byte seed. It keeps the seed so that its owner
// can store it; copies share the prepared OpenSSL key, which signing never modifies.
class Ed25519Key {
public:
    explicit Ed25519Key(const SecretKey& seed);

    Signature sign(ByteView message) const;
    const PublicKey& public_key() const { return public_key_; }
    const SecretKey& seed() const { return seed_; }

private:
    SecretKey seed_;
    PublicKey public_key_{};
    std::shared_ptr<EVP_PKEY> key_;
};

// Checks an Ed25519 signature; false for a malformed key or signature.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace zanur::vexo::channel
