#include "net-client/tls_client.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include "net-client/server_name.hpp"

namespace zanur::net_client {

namespace ssl = boost::asio::ssl;

namespace {

std::shared_ptr<ssl::context> base_context() {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

// Adds each DER certificate to `store` as a trust anchor.
Result<void, TlsConfigError> add_roots(X509_STORE* store, const std::vector<std::vector<std::uint8_t>>& roots) {
    for (const auto& der : roots) {
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!cert || p != der.data() + der.size()) {
            if (cert) X509_free(cert);
            return err(TlsConfigError{TlsConfigError::Kind::Certificate, last_openssl_error()});
        }
        const int added = X509_STORE_add_cert(store, cert);
        X509_free(cert);
        // The same root twice (one already among the system's) is no error.
        if (added != 1 && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_CERT_ALREADY_IN_HASH_TABLE)
            return err(TlsConfigError{TlsConfigError::Kind::Certificate, last_openssl_error()});
        ERR_clear_error();
    }
    return {};
}

// The bundle that SSL_CERT_FILE names, read when a chain needs a root rather than all at once:
// each lookup reads the file through and adds to the store the certificates of the subject asked
// for (a renewed root shares its predecessor's), so that the store holds the roots handshakes
// used, not the bundle's 150 parsed (about 700 kB, held for as long as a configuration lived:
// the presence connection's, all the time). A subject the store already holds is found there
// without reading the file again.
int bundle_roots_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
    const auto* path = static_cast<const char*>(X509_LOOKUP_get_method_data(lookup));
    if (type != X509_LU_X509 || !path) return 0;
    BIO* in = BIO_new_file(path, "r");
    if (!in) return 0;
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    while (X509* cert = PEM_read_bio_X509_AUX(in, nullptr, nullptr, nullptr)) {
        if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0) X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    BIO_free(in);
    ERR_clear_error();  // the end of the file reads as an error
    // The caller takes a reference of its own to what `found` names and never releases the one
    // `found` would hold: `found` borrows the store's certificate, as the library's own lookups
    // do (holding a reference there leaked every root looked up).
    X509_STORE_lock(store);
    X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* root = held ? X509_OBJECT_get0_X509(held) : nullptr;
    X509_STORE_unlock(store);
    if (!root || X509_OBJECT_set1_X509(found, root) != 1) return 0;
    X509_free(root);  // the reference set1 took: the store's keeps the certificate alive
    return 1;
}

void free_bundle_path(X509_LOOKUP* lookup) { OPENSSL_free(X509_LOOKUP_get_method_data(lookup)); }

// One lookup method for the process, never freed: stores of every configuration name it.
X509_LOOKUP_METHOD* bundle_lookup_method() {
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("roots of the named bundle, by subject");
        if (m && (X509_LOOKUP_meth_set_get_by_subject(m, bundle_roots_by_subject) != 1 ||
                  X509_LOOKUP_meth_set_free(m, free_bundle_path) != 1)) {
            X509_LOOKUP_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    return method;
}

// The system's roots, looked up in its folder of certificates named by their subject's hash
// (SSL_CERT_DIR or the system's) when a chain needs one, instead of all read at once from its
// bundle: the bundle's 150 roots, parsed, held a megabyte for as long as a configuration lived.
// A bundle that SSL_CERT_FILE names is searched the same way, after the folder. A store without
// roots only makes every handshake fail.
void use_system_roots(SSL_CTX* ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    if (const char* bundle = std::getenv(X509_get_default_cert_file_env()))
        if (X509_LOOKUP_METHOD* method = bundle_lookup_method())
            if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method); lookup && !X509_LOOKUP_get_method_data(lookup))
                X509_LOOKUP_set_method_data(lookup, OPENSSL_strdup(bundle));
    ERR_clear_error();
}

}  // namespace

TlsConfig tls_client_config() {
    auto ctx = base_context();
    use_system_roots(ctx->native_handle());
    return ctx;
}

Result<TlsConfig, TlsConfigError> tls_client_config_with(const std::vector<std::vector<std::uint8_t>>& extra_roots) {
    auto ctx = base_context();
    use_system_roots(ctx->native_handle());
    X509_STORE* store = SSL_CTX_get_cert_store(ctx->native_handle());
    if (!store) return err(TlsConfigError{TlsConfigError::Kind::Config, last_openssl_error()});
    if (auto added = add_roots(store, extra_roots); !added) return err(added.error());
    return TlsConfig(ctx);
}

Result<TlsConfig, TlsConfigError> tls_client_config_only(const std::vector<std::vector<std::uint8_t>>& roots) {
    auto ctx = base_context();
    // A fresh store: no system roots, only the ones given.
    X509_STORE* store = X509_STORE_new();
    if (!store) return err(TlsConfigError{TlsConfigError::Kind::Config, last_openssl_error()});
    SSL_CTX_set_cert_store(ctx->native_handle(), store);
    if (auto added = add_roots(store, roots); !added) return err(added.error());
    return TlsConfig(ctx);
}

bool prepare_server_name(SSL* ssl, std::string_view host) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(host), ec);
    if (!ec) return apply_server_name(ssl, ServerName(address));
    if (!is_dns_name(host)) return false;
    return apply_server_name(ssl, ServerName(DnsName{std::string(host)}));
}

std::string tls_error_text(const boost::system::error_code& ec) {
    std::string text = ec.message();
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        // Name the certificate check that failed, the most useful part when a root is missing.
        if (ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED)
            return "certificate verify failed";
    }
    return text;
}

std::string last_openssl_error() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

}  // namespace zanur::net_client
