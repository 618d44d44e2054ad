#include "link/retry_tokens.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <openssl/rand.h>

namespace zanur::link {

namespace {

const ngtcp2_sockaddr* sockaddr_of(const UdpEndpoint& ep) { return reinterpret_cast<const ngtcp2_sockaddr*>(ep.data()); }

}  // namespace

// The key comes from OpenSSL: an endpoint that never sees a handshake never loads GnuTLS.
RetryTokens::RetryTokens(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {
    RAND_priv_bytes(secret_.data(), static_cast<int>(secret_.size()));
}

std::optional<Bytes> RetryTokens::retry(const ngtcp2_pkt_hd& initial, const UdpEndpoint& from, Timestamp now) const {
    ngtcp2_cid scid;
    scid.datalen = connection_id_length;
    gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
    std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
    const auto token_size =
        ngtcp2_crypto_generate_retry_token(token, secret_.data(), secret_.size(), initial.version, sockaddr_of(from),
                                           static_cast<ngtcp2_socklen>(from.size()), &scid, &initial.dcid, now);
    if (token_size < 0) return std::nullopt;
    // A Retry is a header, the token and a 16-byte integrity tag: far below the 1,200 bytes of
    // the Initial it answers, so it never amplifies what an unproven address sent.
    Bytes packet(256);
    const auto n = ngtcp2_crypto_write_retry(packet.data(), packet.size(), initial.version, &initial.scid, &scid,
                                             &initial.dcid, token, static_cast<std::size_t>(token_size));
    if (n < 0) return std::nullopt;
    packet.resize(static_cast<std::size_t>(n));
    return packet;
}

bool RetryTokens::carries_retry_token(const ngtcp2_pkt_hd& initial) {
    return initial.token.len > 0 && initial.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY;
}

std::optional<ngtcp2_cid> RetryTokens::check(const ngtcp2_pkt_hd& initial, const UdpEndpoint& from,
                                             Timestamp now) const {
    if (!carries_retry_token(initial)) return std::nullopt;
    ngtcp2_cid original;
    const auto lifetime = static_cast<ngtcp2_duration>(std::chrono::nanoseconds(lifetime_).count());
    if (ngtcp2_crypto_verify_retry_token(&original, initial.token.base, initial.token.len, secret_.data(),
                                         secret_.size(), initial.version, sockaddr_of(from),
                                         static_cast<ngtcp2_socklen>(from.size()), &initial.dcid, lifetime,
                                         now) != 0)
        return std::nullopt;
    return original;
}

}  // namespace zanur::link
