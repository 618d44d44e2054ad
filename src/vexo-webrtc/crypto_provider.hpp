// The cryptography the WebRTC stack asks of the host: SRTP ciphers and key-derivation blocks,
// HMAC-SHA1, SHA-1, SHA-256, and the DTLS side (self-signed certificate, DTLS sessions).
// OpenSSL underneath; the provider objects hold no state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace zanur::webrtc {

using Bytes = std::vector<std::uint8_t>;

// AES-CM cipher of SRTP_AES128_CM_HMAC_SHA1_80: counter mode whose first counter block is the IV.
class SrtpAesCmCipher {
public:
    explicit SrtpAesCmCipher(std::span<const std::uint8_t, 16> key);
    std::string_view debug_name() const { return "SrtpAesCmCipher"; }
    // Writes input XOR keystream to the first input.size() bytes of output; false when output is
    // shorter than input (nothing written).
    bool encrypt(std::span<const std::uint8_t, 16> iv, ByteView input, std::span<std::uint8_t> output) const;
    bool decrypt(std::span<const std::uint8_t, 16> iv, ByteView input, std::span<std::uint8_t> output) const {
        return encrypt(iv, input, output);
    }

private:
    std::array<std::uint8_t, 16> key_;
};

// AES-GCM of SRTP_AEAD_AES_128_GCM and _256_GCM: 12-byte nonce, 16-byte tag.
class SrtpAesGcmCipher {
public:
    // key: 16 or 32 bytes; any other length gives a cipher whose every call fails.
    explicit SrtpAesGcmCipher(ByteView key);
    ~SrtpAesGcmCipher();
    SrtpAesGcmCipher(const SrtpAesGcmCipher&) = delete;
    SrtpAesGcmCipher& operator=(const SrtpAesGcmCipher&) = delete;
    std::string_view debug_name() const;
    // Ciphertext then tag at the start of output; the length written.
    Result<std::size_t, std::string> encrypt(std::span<const std::uint8_t, 12> iv, ByteView aad, ByteView input,
                                             std::span<std::uint8_t> output) const;
    // aad is the concatenation of the given parts; the plaintext length.
    Result<std::size_t, std::string> decrypt(std::span<const std::uint8_t, 12> iv, std::span<const ByteView> aad,
                                             ByteView input, std::span<std::uint8_t> output) const;

private:
    Bytes key_;
};

enum class SrtpProfile { Aes128CmHmacSha1_80, AeadAes128Gcm, AeadAes256Gcm };
std::size_t srtp_key_length(SrtpProfile profile);

// Key-derivation blocks: AES(key, input) then AES(key, sixteen 0x10 bytes) into output[0..32).
// False (nothing written) when key, input or output has the wrong size.
bool srtp_kdf_block_aes128(ByteView key, ByteView input, std::span<std::uint8_t> output);
bool srtp_kdf_block_aes256(ByteView key, ByteView input, std::span<std::uint8_t> output);

// HMAC-SHA1 over the concatenation of the payloads (a key over 64 bytes is hashed first).
std::array<std::uint8_t, 20> hmac_sha1(ByteView key, std::span<const ByteView> payloads);
std::array<std::uint8_t, 20> sha1(ByteView data);
std::array<std::uint8_t, 32> sha256(ByteView data);

// The host's self-signed DTLS certificate: DER and the private key's PKCS#8 DER.
struct DtlsCertificate {
    Bytes certificate_der;
    Bytes private_key_der;
};

// A new P-256 / ECDSA-SHA256 certificate with the common name "zanur-webrtc" and a positive
// 16-byte random serial; nothing when any step fails.
std::optional<DtlsCertificate> generate_certificate();

// "sha-256" fingerprint text of a DER certificate: upper-case hex pairs separated by colons.
std::string certificate_fingerprint(ByteView certificate_der);

}  // namespace zanur::webrtc
