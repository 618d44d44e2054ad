#include "link/tls_config.hpp"

#include <openssl/crypto.h>

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "link/self_signed.hpp"

namespace zanur::link {

namespace {

// TLS 1.3 only, with the TLS 1.3 suites that QUIC can carry.
constexpr const char* priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM";

// The server speaks one application protocol: a ClientHello that names none is refused like one
// that names others, before any key exchange or certificate work is done for it.
int require_alpn(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    return 0;
}

}  // namespace

std::string gnutls_text(int code) { return gnutls_strerror(code); }

TlsConfig::~TlsConfig() {
    if (credentials_) gnutls_certificate_free_credentials(credentials_);
    if (priority_) gnutls_priority_deinit(priority_);
    OPENSSL_cleanse(private_key_der_.data(), private_key_der_.size());
}

Result<std::shared_ptr<const TlsConfig>, std::string> TlsConfig::server(const QuicOptions& options) {
    std::shared_ptr<TlsConfig> config(new TlsConfig(true, options.alpn));
    auto made = make_self_signed(link_server_name);
    if (!made) return err(made.error());
    config->certificate_der_ = std::move(made->certificate_der);
    config->private_key_der_ = std::move(made->private_key_der);
    return std::shared_ptr<const TlsConfig>(std::move(config));
}

Result<std::shared_ptr<const TlsConfig>, std::string> TlsConfig::client(const QuicOptions& options) {
    // No trust anchors and no verification hook: the chain is accepted as it comes.
    return std::shared_ptr<const TlsConfig>(new TlsConfig(false, options.alpn));
}

// Made by the first session, not with the configuration: an endpoint that never handshakes
// never needs GnuTLS.
Result<gnutls_certificate_credentials_t, std::string> TlsConfig::credentials() const {
    std::call_once(credentials_once_, [this] {
        gnutls_certificate_credentials_t made = nullptr;
        if (int rv = gnutls_certificate_allocate_credentials(&made); rv < 0) {
            credentials_error_ = "configuration TLS : " + gnutls_text(rv);
            return;
        }
        if (server_) {
            // The credentials keep their own copies of the certificate and key.
            gnutls_datum_t cert{const_cast<unsigned char*>(certificate_der_.data()),
                                static_cast<unsigned>(certificate_der_.size())};
            gnutls_datum_t key{private_key_der_.data(), static_cast<unsigned>(private_key_der_.size())};
            const int rv = gnutls_certificate_set_x509_key_mem(made, &cert, &key, GNUTLS_X509_FMT_DER);
            OPENSSL_cleanse(private_key_der_.data(), private_key_der_.size());
            private_key_der_.clear();
            if (rv < 0) {
                gnutls_certificate_free_credentials(made);
                credentials_error_ = "configuration TLS : " + gnutls_text(rv);
                return;
            }
        }
        // The priorities, parsed once for every session: each session's own parse cost the
        // handshake of a stranger some microseconds and seven kilobytes.
        gnutls_priority_t priority = nullptr;
        if (int rv = gnutls_priority_init(&priority, priorities, nullptr); rv < 0) {
            gnutls_certificate_free_credentials(made);
            credentials_error_ = "priorités TLS : " + gnutls_text(rv);
            return;
        }
        credentials_ = made;
        priority_ = priority;
    });
    if (!credentials_) return err(credentials_error_);
    return credentials_;
}

Result<gnutls_session_t, std::string> TlsConfig::new_session(void* app_ptr) const {
    auto credentials = this->credentials();
    if (!credentials) return err(credentials.error());
    gnutls_session_t session = nullptr;
    const unsigned flags = (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
    if (int rv = gnutls_init(&session, flags); rv < 0) return err("session TLS : " + gnutls_text(rv));
    auto fail = [&](const char* what, int rv) {
        gnutls_deinit(session);
        return err(std::string(what) + gnutls_text(rv));
    };
    int rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(session)
                     : ngtcp2_crypto_gnutls_configure_client_session(session);
    if (rv != 0) {
        gnutls_deinit(session);
        return err(std::string("session QUIC : configuration TLS refusée"));
    }
    if (rv = gnutls_priority_set(session, priority_); rv < 0) return fail("priorités TLS : ", rv);
    if (rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, *credentials); rv < 0)
        return fail("session TLS : ", rv);
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn_.data())),
                         static_cast<unsigned>(alpn_.size())};
    if (rv = gnutls_alpn_set_protocols(session, &proto, 1, GNUTLS_ALPN_MANDATORY); rv < 0)
        return fail("ALPN : ", rv);
    if (server_) gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, require_alpn);
    gnutls_session_set_ptr(session, app_ptr);
    return session;
}

}  // namespace zanur::link
