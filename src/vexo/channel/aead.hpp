// ChaCha20-Poly1305 (RFC 8439) with a 12-byte nonce: the cipher under the sealed records.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/error.hpp"
#include "vexo/channel/secret.hpp"

namespace zanur::vexo::channel {

using AeadNonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t aead_tag_size = 16;
// The cipher's limit on one message (RFC 8439: under 2^38 − 64 bytes).
inline constexpr std::uint64_t max_aead_plaintext = (std::uint64_t(1) << 38) - 64;


// Ciphertext ‖ tag. A plaintext at or beyond the cipher's limit gives AeadFailure before
// any byte of it is read.
Result<std::vector<std::uint8_t>, VexoError> aead_seal(const SecretKey& key, const AeadNonce& nonce, ByteView aad,
                                                       ByteView plaintext);

// The plaintext of ciphertext ‖ tag; AeadFailure when shorter than a tag or when the tag
// (compared in constant time) does not match. Nothing unauthenticated is returned.
Result<std::vector<std::uint8_t>, VexoError> aead_open(const SecretKey& key, const AeadNonce& nonce, ByteView aad,
                                                       ByteView sealed);

}  // namespace zanur::vexo::channel
