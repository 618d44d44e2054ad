// Hashing and key stretching shared by the handshake, the proofs and the verification words:
// SHA-256, HMAC-SHA256, one-block HKDF-SHA256 and PBKDF2-HMAC-SHA256.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "vexo/error.hpp"
#include "vexo/channel/secret.hpp"

namespace zanur::vexo::channel {

using Digest = std::array<std::uint8_t, 32>;


// SHA-256 of the concatenation of the parts.
Digest sha256_parts(std::initializer_list<ByteView> parts);

// HMAC-SHA256 under `key` over the concatenation of the parts. Kept secret: the results
// are derived keys and proofs.
SecretKey hmac_sha256_parts(ByteView key, std::initializer_list<ByteView> parts);

// HKDF-SHA256 with a single 32-byte output block: HMAC(HMAC(salt, ikm), info ‖ 01).
SecretKey hkdf_sha256(ByteView input_key_material, ByteView salt, ByteView info);

// PBKDF2 with HMAC-SHA256 and one 32-byte output block. A count of 0 is refused.
Result<SecretKey, VexoError> pbkdf2_hmac_sha256(ByteView secret, ByteView salt, std::uint32_t iterations);


inline ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zanur::vexo::channel
