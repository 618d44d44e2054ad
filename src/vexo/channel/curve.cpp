#include "vexo/channel/curve.hpp"

#include <new>

#include "vexo/channel/ossl.hpp"

namespace zanur::vexo::channel {

namespace {

ossl::Ptr<EVP_PKEY> private_key(int type, const SecretKey& secret) {
    ossl::Ptr<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()));
    if (!key) {
        ossl::clear_errors();
        throw std::bad_alloc();  // any 32 bytes make a valid private key; only allocation can fail
    }
    return key;
}

PublicKey raw_public(EVP_PKEY* key) {
    PublicKey out{};
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != out.size()) {
        ossl::clear_errors();
        throw std::bad_alloc();
    }
    return out;
}

}  // namespace

PublicKey x25519_public(const SecretKey& secret) {
    auto key = private_key(EVP_PKEY_X25519, secret);
    return raw_public(key.get());
}

Result<SecretKey, VexoError> x25519_shared(const SecretKey& secret, ByteView peer_public) {
    if (peer_public.size() != 32) return err(VexoError::bad_ephemeral_key());
    auto mine = private_key(EVP_PKEY_X25519, secret);
    ossl::Ptr<EVP_PKEY> peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
    if (!peer) {
        ossl::clear_errors();
        throw std::bad_alloc();
    }
    ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
    if (!ctx) throw std::bad_alloc();
    SecretKey shared;
    std::size_t len = shared.size();
    // OpenSSL itself refuses an all-zero result and fails the derivation; both roads end
    // in the same error.
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
        ossl::clear_errors();
        return err(VexoError::bad_ephemeral_key());
    }
    static constexpr std::array<std::uint8_t, 32> zeros{};
    if (shared.equals(zeros)) return err(VexoError::bad_ephemeral_key());
    return shared;
}

Ed25519Key::Ed25519Key(const SecretKey& seed) : seed_(seed) {
    auto key = private_key(EVP_PKEY_ED25519, seed);
    public_key_ = raw_public(key.get());
    key_ = std::shared_ptr<EVP_PKEY>(key.release(), ossl::Free{});
}

Signature Ed25519Key::sign(ByteView message) const {
    ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx) throw std::bad_alloc();
    Signature sig{};
    std::size_t len = sig.size();
    if (EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size()) {
        ossl::clear_errors();
        throw std::bad_alloc();
    }
    return sig;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    ossl::Ptr<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32));
    if (!key) {
        ossl::clear_errors();
        return false;
    }
    ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx) throw std::bad_alloc();
    const bool ok = EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    if (!ok) ossl::clear_errors();
    return ok;
}

}  // namespace zanur::vexo::channel
