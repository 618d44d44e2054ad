#include "vexo/channel/crypto.hpp"

#include <new>

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "vexo/channel/ossl.hpp"

namespace zanur::vexo::channel {

namespace {

// OpenSSL reads a null key pointer as "keep the previous key"; an empty key needs a real
// address so that it means the empty key.
constexpr std::uint8_t empty_key_byte = 0;

void require(int ok) {
    // These calls fail only when OpenSSL cannot allocate.
    if (ok != 1) {
        ossl::clear_errors();
        throw std::bad_alloc();
    }
}

void hmac_into(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
    ossl::Ptr<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(ossl::hmac()));
    if (!ctx) throw std::bad_alloc();
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    const std::uint8_t* key_ptr = key.empty() ? &empty_key_byte : key.data();
    require(EVP_MAC_init(ctx.get(), key_ptr, key.size(), params));
    for (ByteView part : parts) {
        if (!part.empty()) require(EVP_MAC_update(ctx.get(), part.data(), part.size()));
    }
    std::size_t written = 0;
    require(EVP_MAC_final(ctx.get(), out, &written, 32));
}

}  // namespace

Digest sha256_parts(std::initializer_list<ByteView> parts) {
    ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx) throw std::bad_alloc();
    require(EVP_DigestInit_ex2(ctx.get(), ossl::sha256(), nullptr));
    for (ByteView part : parts) {
        if (!part.empty()) require(EVP_DigestUpdate(ctx.get(), part.data(), part.size()));
    }
    Digest out{};
    unsigned int written = 0;
    require(EVP_DigestFinal_ex(ctx.get(), out.data(), &written));
    return out;
}

SecretKey hmac_sha256_parts(ByteView key, std::initializer_list<ByteView> parts) {
    SecretKey out;
    hmac_into(key, parts, out.data());
    return out;
}

SecretKey hkdf_sha256(ByteView input_key_material, ByteView salt, ByteView info) {
    const SecretKey prk = hmac_sha256_parts(salt, {input_key_material});
    static constexpr std::uint8_t first_block[1] = {0x01};
    return hmac_sha256_parts(prk, {info, first_block});
}

Result<SecretKey, VexoError> pbkdf2_hmac_sha256(ByteView secret, ByteView salt, std::uint32_t iterations) {
    if (iterations == 0) return err(VexoError::protocol("itérations PBKDF2 nulles"));
    ossl::Ptr<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(ossl::pbkdf2()));
    if (!ctx) throw std::bad_alloc();
    char digest_name[] = "SHA256";
    std::uint64_t iter = iterations;
    int pkcs5_checks_off = 1;  // the minimum-length checks of the FIPS profile do not apply to our secrets
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<std::uint8_t*>(secret.empty() ? &empty_key_byte : secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<std::uint8_t*>(salt.empty() ? &empty_key_byte : salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5_checks_off),
        OSSL_PARAM_construct_end()};
    SecretKey key;
    require(EVP_KDF_derive(ctx.get(), key.data(), key.size(), params));
    return key;
}

}  // namespace zanur::vexo::channel
