#include "link/relay/tls_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/overloaded.hpp"

namespace zanur::link::relay {

namespace {

std::string openssl_error_text() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

}  // namespace

Result<TlsClientConfig, std::string> tls_client_config(const std::vector<std::vector<std::uint8_t>>& roots) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return err(openssl_error_text());
    SSL_CTX* native = ctx.get();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
        return err(openssl_error_text());
    // A fresh store: no system roots, only the ones given.
    X509_STORE* store = X509_STORE_new();
    if (!store) return err(openssl_error_text());
    SSL_CTX_set_cert_store(native, store);
    for (const auto& der : roots) {
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!cert || p != der.data() + der.size()) {
            if (cert) X509_free(cert);
            return err(openssl_error_text());
        }
        const int added = X509_STORE_add_cert(store, cert);
        X509_free(cert);
        if (added != 1 && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_CERT_ALREADY_IN_HASH_TABLE)
            return err(openssl_error_text());
        ERR_clear_error();
    }
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    return TlsClientConfig(std::move(ctx));
}

bool apply_server_name(SSL* ssl, const ServerName& name) {
    return std::visit(Overloaded{
                          [&](const boost::asio::ip::address& ip) {
                              return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str()) == 1;
                          },
                          [&](const DnsName& dns) {
                              SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                              return SSL_set_tlsext_host_name(ssl, dns.name.c_str()) == 1 &&
                                     SSL_set1_host(ssl, dns.name.c_str()) == 1;
                          },
                      },
                      name);
}

}  // namespace zanur::link::relay
