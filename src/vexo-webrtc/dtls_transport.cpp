#include "vexo-webrtc/dtls_transport.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net-client/tls_client.hpp"

namespace zanur::webrtc {
namespace {

DtlsTransport* owner_of(BIO* bio) { return static_cast<DtlsTransport*>(BIO_get_data(bio)); }

int bio_write(BIO* bio, const char* data, int len) {
    auto* t = owner_of(bio);
    if (!t || len < 0) return -1;
    t->outgoing.emplace_back(data, data + len);
    return len;
}

int bio_read(BIO* bio, char* out, int len) {
    auto* t = owner_of(bio);
    BIO_clear_retry_flags(bio);
    if (!t || t->incoming.empty()) {
        BIO_set_retry_read(bio);
        return -1;
    }
    Bytes d = std::move(t->incoming.front());
    t->incoming.pop_front();
    const int n = std::min(len, static_cast<int>(d.size()));
    std::memcpy(out, d.data(), static_cast<std::size_t>(n));
    return n;
}

long bio_ctrl(BIO* bio, int cmd, long, void*) {
    auto* t = owner_of(bio);
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU:
        case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
            return t ? static_cast<long>(t->mtu) : 1150;
        case BIO_CTRL_PENDING:
            return t && !t->incoming.empty() ? static_cast<long>(t->incoming.front().size()) : 0;
        default:
            return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The method table is built once and never changes afterwards.
BIO_METHOD* datagram_queue_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zanur datagram queue");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// The far side's certificate is self-signed: it is checked against the offer's fingerprint
// once the handshake is through, not against any authority.
int accept_any_certificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

DtlsTransport::DtlsTransport(DtlsRole role, ExpectedFingerprint expected)
    : role_(role), expected_(std::move(expected)) {}

DtlsTransport::~DtlsTransport() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
}

Result<std::unique_ptr<DtlsTransport>, std::string> DtlsTransport::create(const DtlsCertificate& certificate,
                                                                          DtlsRole role, ExpectedFingerprint expected,
                                                                          std::optional<std::size_t> mtu) {
    std::unique_ptr<DtlsTransport> t(new DtlsTransport(role, std::move(expected)));
    if (mtu) t->mtu = *mtu;
    auto refuse = [] { return err("configuration DTLS impossible : " + net_client::last_openssl_error()); };
    t->ctx_ = SSL_CTX_new(DTLS_method());
    if (!t->ctx_) return refuse();
    SSL_CTX_set_min_proto_version(t->ctx_, DTLS1_2_VERSION);
    const unsigned char* p = certificate.certificate_der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.certificate_der.size()));
    p = certificate.private_key_der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(certificate.private_key_der.size()));
    const bool loaded = cert && key && SSL_CTX_use_certificate(t->ctx_, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(t->ctx_, key) == 1 && SSL_CTX_check_private_key(t->ctx_) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) return refuse();
    SSL_CTX_set_verify(t->ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any_certificate);
    SSL_CTX_set_read_ahead(t->ctx_, 1);
    // The three SRTP protection profiles the provider supports (0 means success here).
    if (SSL_CTX_set_tlsext_use_srtp(t->ctx_, "SRTP_AEAD_AES_128_GCM:SRTP_AEAD_AES_256_GCM:SRTP_AES128_CM_SHA1_80") != 0) {
        return refuse();
    }
    t->ssl_ = SSL_new(t->ctx_);
    if (!t->ssl_) return refuse();
    BIO* bio = BIO_new(datagram_queue_method());
    if (!bio) return refuse();
    BIO_set_data(bio, t.get());
    SSL_set_bio(t->ssl_, bio, bio);
    SSL_set_options(t->ssl_, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(t->ssl_, static_cast<long>(t->mtu));
    DTLS_set_link_mtu(t->ssl_, static_cast<long>(t->mtu));
    if (role == DtlsRole::Client) {
        SSL_set_connect_state(t->ssl_);
    } else {
        SSL_set_accept_state(t->ssl_);
    }
    return t;
}

void DtlsTransport::fail(std::string text) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(text);
}

void DtlsTransport::start() {
    if (started_) return;
    started_ = true;
    if (role_ == DtlsRole::Client) drive();
}

void DtlsTransport::handle_datagram(std::span<const std::uint8_t> datagram) {
    if (failed_ || closed_) return;
    incoming.emplace_back(datagram.begin(), datagram.end());
    started_ = true;
    drive();
}

void DtlsTransport::handle_timeout() {
    if (failed_ || closed_ || established_) return;
    if (DTLSv1_handle_timeout(ssl_) < 0) fail("DTLS retransmission failed: " + net_client::last_openssl_error());
}

std::optional<std::chrono::milliseconds> DtlsTransport::timeout_in() const {
    if (failed_ || closed_ || established_ || !started_) return std::nullopt;
    timeval tv{};
    if (DTLSv1_get_timeout(ssl_, &tv) != 1) return std::nullopt;
    return std::chrono::milliseconds(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

void DtlsTransport::drive() {
    ERR_clear_error();
    if (!established_) {
        const int r = SSL_do_handshake(ssl_);
        if (r != 1) {
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) fail("DTLS handshake failed: " + net_client::last_openssl_error());
            return;
        }
        X509* peer = SSL_get0_peer_certificate(ssl_);
        const EVP_MD* md = nullptr;
        if (expected_.algorithm == "sha-256") md = EVP_sha256();
        else if (expected_.algorithm == "sha-1") md = EVP_sha1();
        else if (expected_.algorithm == "sha-384") md = EVP_sha384();
        else if (expected_.algorithm == "sha-512") md = EVP_sha512();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        if (!peer || !md || X509_digest(peer, md, digest, &len) != 1 || len != expected_.digest.size() ||
            CRYPTO_memcmp(digest, expected_.digest.data(), len) != 0) {
            fail("DTLS peer certificate does not match the offer's fingerprint");
            SSL_shutdown(ssl_);
            return;
        }
        established_ = true;
    }
    for (;;) {
        std::uint8_t buffer[65536];
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n > 0) {
            application_.emplace_back(buffer, buffer + n);
            continue;
        }
        const int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_ZERO_RETURN) {
            closed_ = true;
        } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            fail("DTLS read failed: " + net_client::last_openssl_error());
        }
        return;
    }
}

bool DtlsTransport::send(std::span<const std::uint8_t> data) {
    if (!is_active()) return false;
    ERR_clear_error();
    const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (n <= 0) {
        fail("DTLS write failed: " + net_client::last_openssl_error());
        return false;
    }
    return true;
}

std::optional<Bytes> DtlsTransport::pop_datagram() {
    if (outgoing.empty()) return std::nullopt;
    Bytes d = std::move(outgoing.front());
    outgoing.pop_front();
    return d;
}

std::optional<Bytes> DtlsTransport::pop_application_data() {
    if (application_.empty()) return std::nullopt;
    Bytes d = std::move(application_.front());
    application_.pop_front();
    return d;
}

std::optional<std::uint16_t> DtlsTransport::version() const {
    if (!established_) return std::nullopt;
    return static_cast<std::uint16_t>(SSL_version(ssl_));
}

}  // namespace zanur::webrtc
