// GnuTLS reached through the stubs of a library opened at its first call: this program does not
// link it, so the library is mapped only once a stub is called, and the call then lands in the
// real function with all of its arguments.
#include <dlfcn.h>

#include <gtest/gtest.h>
#include <gnutls/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The AEAD example of RFC 8439 (section 2.8.2).
const std::string plaintext =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
const Bytes aad{0x50, 0x51, 0x52, 0x53, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
const Bytes nonce{0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
const Bytes tag{0x1a, 0xe1, 0x0b, 0x59, 0x4f, 0x09, 0xe2, 0x6a, 0x7e, 0x90, 0x2e, 0xcb, 0xd0, 0x60, 0x06, 0x91};

Bytes key() {
    Bytes k(32);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x80 + i);
    return k;
}

bool gnutls_loaded() {
    void* handle = ::dlopen(GNUTLS_SONAME, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// Ciphertext and tag through GnuTLS, called by name (its stubs here): empty on failure.
Bytes seal_with_gnutls() {
    Bytes k = key();
    gnutls_datum_t key_datum{k.data(), static_cast<unsigned>(k.size())};
    gnutls_aead_cipher_hd_t handle = nullptr;
    if (gnutls_aead_cipher_init(&handle, GNUTLS_CIPHER_CHACHA20_POLY1305, &key_datum) < 0) return {};
    Bytes out(plaintext.size() + tag.size());
    std::size_t out_size = out.size();
    const int rv = gnutls_aead_cipher_encrypt(handle, nonce.data(), nonce.size(), aad.data(), aad.size(), tag.size(),
                                              plaintext.data(), plaintext.size(), out.data(), &out_size);
    gnutls_aead_cipher_deinit(handle);
    if (rv < 0) return {};
    out.resize(out_size);
    return out;
}

// The same through OpenSSL, the reference.
Bytes seal_with_openssl() {
    const Bytes k = key();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plaintext.size() + tag.size());
    int n = 0, total = 0;
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, k.data(), nonce.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                      static_cast<int>(plaintext.size()));
    total = n;
    EVP_EncryptFinal_ex(ctx, out.data() + total, &n);
    total += n;
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), out.data() + total);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(FirstCallStubs, TheLibraryIsOpenedByTheFirstCallsAndTheyReachItsFunctions) {
    ASSERT_FALSE(gnutls_loaded()) << "mapped before any call";

    constexpr int threads = 8;
    std::array<Bytes, threads> sealed;
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < threads; ++i) callers.emplace_back([&sealed, i] { sealed[i] = seal_with_gnutls(); });
    }
    EXPECT_TRUE(gnutls_loaded());

    const Bytes expected = seal_with_openssl();
    ASSERT_EQ(Bytes(expected.end() - 16, expected.end()), tag);
    for (const Bytes& s : sealed) EXPECT_EQ(s, expected);
}

}  // namespace
