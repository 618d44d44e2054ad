#include "vexo/channel/aead.hpp"

#include <algorithm>
#include <new>

#include "vexo/channel/ossl.hpp"

namespace zanur::vexo::channel {

namespace {

// OpenSSL's update calls take an int length; larger inputs go through in pieces.
constexpr std::size_t max_update = std::size_t(1) << 30;

bool update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t length, bool encrypt) {
    std::size_t done = 0;
    while (done < length) {
        const std::size_t piece = std::min(length - done, max_update);
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(piece))
                               : EVP_DecryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(piece));
        if (ok != 1 || std::size_t(written) != piece) return false;
        done += piece;
    }
    return true;
}

bool add_aad(EVP_CIPHER_CTX* ctx, ByteView aad, bool encrypt) {
    if (aad.empty()) return true;
    int written = 0;
    if (aad.size() > max_update) return false;
    return (encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size()))
                    : EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size()))) == 1;
}

ossl::Ptr<EVP_CIPHER_CTX> new_context() {
    ossl::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

}  // namespace

Result<std::vector<std::uint8_t>, VexoError> aead_seal(const SecretKey& key, const AeadNonce& nonce, ByteView aad,
                                                       ByteView plaintext) {
    if (plaintext.size() >= max_aead_plaintext) return err(VexoError::aead_failure());
    auto ctx = new_context();
    std::vector<std::uint8_t> out(plaintext.size() + aead_tag_size);
    std::uint8_t* tag = out.data() + plaintext.size();
    int written = 0;
    if (EVP_EncryptInit_ex2(ctx.get(), ossl::chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1 ||
        !add_aad(ctx.get(), aad, true) || !update(ctx.get(), plaintext.data(), out.data(), plaintext.size(), true) ||
        EVP_EncryptFinal_ex(ctx.get(), tag, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, aead_tag_size, tag) != 1) {
        ossl::clear_errors();
        return err(VexoError::aead_failure());
    }
    return out;
}

Result<std::vector<std::uint8_t>, VexoError> aead_open(const SecretKey& key, const AeadNonce& nonce, ByteView aad,
                                                       ByteView sealed) {
    if (sealed.size() < aead_tag_size) return err(VexoError::aead_failure());
    const std::size_t length = sealed.size() - aead_tag_size;
    // One copy of the record, decrypted in place and then cut before its tag.
    std::vector<std::uint8_t> plain(sealed.begin(), sealed.end());
    auto ctx = new_context();
    int written = 0;
    // The final call checks the tag, in constant time.
    if (EVP_DecryptInit_ex2(ctx.get(), ossl::chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, aead_tag_size, plain.data() + length) != 1 ||
        !add_aad(ctx.get(), aad, false) || !update(ctx.get(), plain.data(), plain.data(), length, false) ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &written) != 1) {
        ossl::clear_errors();
        wipe(plain);  // never leave unauthenticated plaintext behind, even in freed memory
        return err(VexoError::aead_failure());
    }
    plain.resize(length);
    return plain;
}

}  // namespace zanur::vexo::channel
