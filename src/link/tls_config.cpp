#include "link/tls_config.hpp"

#include <ctime>

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace zanur::link {

namespace {

// TLS 1.3 only, with the TLS 1.3 suites that QUIC can carry.
constexpr const char* priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM";

struct KeyGuard {
    gnutls_x509_privkey_t key = nullptr;
    ~KeyGuard() {
        if (key) gnutls_x509_privkey_deinit(key);
    }
};
struct CrtGuard {
    gnutls_x509_crt_t crt = nullptr;
    ~CrtGuard() {
        if (crt) gnutls_x509_crt_deinit(crt);
    }
};

// Makes the ECDSA P-256 key and the self-signed certificate and puts them in `cred`.
Result<std::vector<std::uint8_t>, std::string> make_certificate(gnutls_certificate_credentials_t cred) {
    KeyGuard key;
    CrtGuard crt;
    auto fail = [](int rv) { return err("génération du certificat : " + gnutls_text(rv)); };
    if (int rv = gnutls_x509_privkey_init(&key.key); rv < 0) return fail(rv);
    if (int rv = gnutls_x509_privkey_generate(key.key, GNUTLS_PK_ECDSA,
                                              GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        rv < 0)
        return fail(rv);
    if (int rv = gnutls_x509_crt_init(&crt.crt); rv < 0) return fail(rv);
    unsigned char serial[16];
    if (int rv = gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial); rv < 0) return fail(rv);
    serial[0] &= 0x7f;  // a positive serial number
    const std::time_t now = std::time(nullptr);
    const std::string name(link_server_name);
    int rv = gnutls_x509_crt_set_version(crt.crt, 3);
    if (rv >= 0) rv = gnutls_x509_crt_set_serial(crt.crt, serial, sizeof serial);
    if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(crt.crt, now - 3600);
    if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(crt.crt, now + 10L * 365 * 24 * 3600);
    if (rv >= 0)
        rv = gnutls_x509_crt_set_dn_by_oid(crt.crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                           static_cast<unsigned>(name.size()));
    if (rv >= 0)
        rv = gnutls_x509_crt_set_subject_alt_name(crt.crt, GNUTLS_SAN_DNSNAME, name.data(),
                                                  static_cast<unsigned>(name.size()), GNUTLS_FSAN_SET);
    if (rv >= 0) rv = gnutls_x509_crt_set_key(crt.crt, key.key);
    if (rv >= 0) rv = gnutls_x509_crt_sign2(crt.crt, crt.crt, key.key, GNUTLS_DIG_SHA256, 0);
    if (rv < 0) return fail(rv);
    gnutls_datum_t der{};
    if (rv = gnutls_x509_crt_export2(crt.crt, GNUTLS_X509_FMT_DER, &der); rv < 0) return fail(rv);
    std::vector<std::uint8_t> bytes(der.data, der.data + der.size);
    gnutls_free(der.data);
    // The credentials keep their own copies of the certificate and key.
    if (rv = gnutls_certificate_set_x509_key(cred, &crt.crt, 1, key.key); rv < 0)
        return err("configuration TLS : " + gnutls_text(rv));
    return bytes;
}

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
}

Result<std::shared_ptr<const TlsConfig>, std::string> TlsConfig::server(const QuicOptions& options) {
    std::shared_ptr<TlsConfig> config(new TlsConfig(true, options.alpn));
    if (int rv = gnutls_certificate_allocate_credentials(&config->credentials_); rv < 0)
        return err("configuration TLS : " + gnutls_text(rv));
    auto der = make_certificate(config->credentials_);
    if (!der) return err(der.error());
    config->certificate_der_ = std::move(der).value();
    return std::shared_ptr<const TlsConfig>(std::move(config));
}

Result<std::shared_ptr<const TlsConfig>, std::string> TlsConfig::client(const QuicOptions& options) {
    std::shared_ptr<TlsConfig> config(new TlsConfig(false, options.alpn));
    // No trust anchors and no verification hook: the chain is accepted as it comes.
    if (int rv = gnutls_certificate_allocate_credentials(&config->credentials_); rv < 0)
        return err("configuration TLS : " + gnutls_text(rv));
    return std::shared_ptr<const TlsConfig>(std::move(config));
}

Result<gnutls_session_t, std::string> TlsConfig::new_session(void* app_ptr) const {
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
    if (rv = gnutls_priority_set_direct(session, priorities, nullptr); rv < 0) return fail("priorités TLS : ", rv);
    if (rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_); rv < 0)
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
