#include "vexo/channel/ossl.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/err.h>

#include "common/log.hpp"

namespace zanur::vexo::channel::ossl {

namespace {
[[noreturn]] void missing(const char* what) {
    std::fprintf(stderr, "%s", (std::string(log::in_language("OpenSSL: algorithme ", "OpenSSL: algorithm ")) + what +
                                std::string(log::in_language(" indisponible\n", " unavailable\n")))
                                   .c_str());
    std::abort();
}
}  // namespace

const EVP_MD* sha256() {
    static EVP_MD* md = [] {
        EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (!m) missing("SHA256");
        return m;
    }();
    return md;
}

EVP_MAC* hmac() {
    static EVP_MAC* mac = [] {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!m) missing("HMAC");
        return m;
    }();
    return mac;
}

EVP_KDF* pbkdf2() {
    static EVP_KDF* kdf = [] {
        EVP_KDF* k = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
        if (!k) missing("PBKDF2");
        return k;
    }();
    return kdf;
}

const EVP_CIPHER* chacha20_poly1305() {
    static EVP_CIPHER* cipher = [] {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        if (!c) missing("ChaCha20-Poly1305");
        return c;
    }();
    return cipher;
}

void clear_errors() { ERR_clear_error(); }

}  // namespace zanur::vexo::channel::ossl
