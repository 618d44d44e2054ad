#include "vexo-webrtc/crypto_provider.hpp"

#include <cstring>

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace zanur::webrtc {
namespace {

struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool aes_ecb_two_blocks(const EVP_CIPHER* cipher, ByteView key, ByteView input, std::span<std::uint8_t> output) {
    const std::size_t key_len = static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher));
    if (key.size() != key_len || input.size() != 16 || output.size() < 32) return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::uint8_t in[32];
    std::memcpy(in, input.data(), 16);
    std::memset(in + 16, 0x10, 16);
    int len = 0;
    return EVP_EncryptUpdate(ctx.get(), output.data(), &len, in, 32) == 1 && len == 32;
}

const EVP_CIPHER* gcm_for(std::size_t key_len) {
    if (key_len == 16) return EVP_aes_128_gcm();
    if (key_len == 32) return EVP_aes_256_gcm();
    return nullptr;
}

const std::string encrypt_failed = "AES-GCM encrypt failed: Error";
const std::string decrypt_failed = "AES-GCM decrypt failed: Error";

}  // namespace

SrtpAesCmCipher::SrtpAesCmCipher(std::span<const std::uint8_t, 16> key) {
    std::memcpy(key_.data(), key.data(), 16);
}

bool SrtpAesCmCipher::encrypt(std::span<const std::uint8_t, 16> iv, ByteView input,
                              std::span<std::uint8_t> output) const {
    if (output.size() < input.size()) return false;
    if (input.empty()) return true;
    // OpenSSL's CTR mode increments the whole 128-bit block big-endian, as SRTP's AES-CM does.
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key_.data(), iv.data()) == 1 &&
           EVP_EncryptUpdate(ctx.get(), output.data(), &len, input.data(), static_cast<int>(input.size())) == 1;
}

SrtpAesGcmCipher::SrtpAesGcmCipher(ByteView key) : key_(key.begin(), key.end()) {}

SrtpAesGcmCipher::~SrtpAesGcmCipher() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string_view SrtpAesGcmCipher::debug_name() const {
    return key_.size() == 32 ? "SrtpAesGcm256Cipher" : "SrtpAesGcm128Cipher";
}

Result<std::size_t, std::string> SrtpAesGcmCipher::encrypt(std::span<const std::uint8_t, 12> iv, ByteView aad,
                                                           ByteView input, std::span<std::uint8_t> output) const {
    const EVP_CIPHER* cipher = gcm_for(key_.size());
    if (!cipher || aad.size() < 12 || output.size() < input.size() + 16) return err(encrypt_failed);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key_.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), output.data(), &len, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), output.data() + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, output.data() + input.size()) != 1) {
        return err(encrypt_failed);
    }
    return input.size() + 16;
}

Result<std::size_t, std::string> SrtpAesGcmCipher::decrypt(std::span<const std::uint8_t, 12> iv,
                                                           std::span<const ByteView> aad, ByteView input,
                                                           std::span<std::uint8_t> output) const {
    const EVP_CIPHER* cipher = gcm_for(key_.size());
    if (!cipher || aad.empty() || input.size() < 16 || output.size() < input.size() - 16) return err(decrypt_failed);
    const std::size_t body = input.size() - 16;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key_.data(), iv.data()) != 1) return err(decrypt_failed);
    int len = 0;
    for (const ByteView part : aad) {
        if (!part.empty() &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, part.data(), static_cast<int>(part.size())) != 1) {
            return err(decrypt_failed);
        }
    }
    std::uint8_t tag[16];
    std::memcpy(tag, input.data() + body, 16);
    int final_len = 0;
    if (EVP_DecryptUpdate(ctx.get(), output.data(), &len, input.data(), static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), output.data() + len, &final_len) != 1) {
        OPENSSL_cleanse(output.data(), body);
        return err(decrypt_failed);
    }
    return body;
}

std::size_t srtp_key_length(SrtpProfile profile) {
    return profile == SrtpProfile::AeadAes256Gcm ? 32 : 16;
}

bool srtp_kdf_block_aes128(ByteView key, ByteView input, std::span<std::uint8_t> output) {
    return aes_ecb_two_blocks(EVP_aes_128_ecb(), key, input, output);
}

bool srtp_kdf_block_aes256(ByteView key, ByteView input, std::span<std::uint8_t> output) {
    return aes_ecb_two_blocks(EVP_aes_256_ecb(), key, input, output);
}

std::array<std::uint8_t, 20> hmac_sha1(ByteView key, std::span<const ByteView> payloads) {
    std::array<std::uint8_t, 20> out{};
    // HMAC hashes keys longer than the block itself, as RFC 2104 asks.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    static const std::uint8_t empty_key = 0;
    std::size_t len = 0;
    if (ctx && EVP_MAC_init(ctx, key.empty() ? &empty_key : key.data(), key.size(), params) == 1) {
        bool ok = true;
        for (const ByteView p : payloads) ok = ok && EVP_MAC_update(ctx, p.data(), p.size()) == 1;
        if (!ok || EVP_MAC_final(ctx, out.data(), &len, out.size()) != 1) out.fill(0);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

std::array<std::uint8_t, 20> sha1(ByteView data) {
    std::array<std::uint8_t, 20> out{};
    SHA1(data.data(), data.size(), out.data());
    return out;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
    std::array<std::uint8_t, 32> out{};
    SHA256(data.data(), data.size(), out.data());
    return out;
}

std::optional<DtlsCertificate> generate_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    std::optional<DtlsCertificate> result;
    std::uint8_t serial_bytes[16];
    BIGNUM* serial = nullptr;
    X509_NAME* name = nullptr;
    if (!key || !cert || RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) goto done;
    serial_bytes[0] &= 0x7F;
    serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    if (!serial || !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert))) goto done;
    X509_set_version(cert, 2);
    // Validity: from now for a year, as certificate generators do by default.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600)) goto done;
    name = X509_get_subject_name(cert);
    if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>("zanur-webrtc"), -1, -1, 0) ||
        !X509_set_issuer_name(cert, name) || !X509_set_pubkey(cert, key) || !X509_sign(cert, key, EVP_sha256())) {
        goto done;
    }
    {
        DtlsCertificate out;
        int len = i2d_X509(cert, nullptr);
        if (len <= 0) goto done;
        out.certificate_der.resize(static_cast<std::size_t>(len));
        unsigned char* p = out.certificate_der.data();
        i2d_X509(cert, &p);
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
        if (!p8) goto done;
        len = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
        if (len > 0) {
            out.private_key_der.resize(static_cast<std::size_t>(len));
            p = out.private_key_der.data();
            i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
            result = std::move(out);
        }
        PKCS8_PRIV_KEY_INFO_free(p8);
    }
done:
    BN_free(serial);
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}

std::string certificate_fingerprint(ByteView certificate_der) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto digest = sha256(certificate_der);
    std::string text;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i) text += ':';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace zanur::webrtc
