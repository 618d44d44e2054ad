// OpenSSL algorithm handles fetched once per process, and owning pointers for OpenSSL objects.
// Internal to the session protocol's crypto code; keeps OpenSSL headers out of public headers.
#pragma once

#include <memory>

#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace zanur::vexo::channel::ossl {

struct Free {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

template <class T>
using Ptr = std::unique_ptr<T, Free>;

// Explicit fetches: an implicit fetch on every call costs a provider lookup each time.
// The handles live for the whole program. A missing algorithm is fatal: the host cannot
// speak its protocol without it.
const EVP_MD* sha256();
EVP_MAC* hmac();
EVP_KDF* pbkdf2();
const EVP_CIPHER* chacha20_poly1305();

// Drops whatever OpenSSL queued for a failed call, so that it cannot be mistaken later
// for the failure of an unrelated call on the same thread.
void clear_errors();

}  // namespace zanur::vexo::channel::ossl
