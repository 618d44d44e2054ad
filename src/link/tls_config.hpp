// TLS 1.3 set-up of the link's QUIC endpoints on GnuTLS: the server side with a fresh
// self-signed "zanur-link" certificate, the client side that accepts any certificate (the
// session protocol authenticates both sides inside the connection and binds itself to it
// through exported keying material), both with exactly one application protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "common/result.hpp"
#include "link/quic_options.hpp"

namespace zanur::link {

class TlsConfig {
public:
    // A server configuration with a key pair and certificate made for it alone.
    static Result<std::shared_ptr<const TlsConfig>, std::string> server(const QuicOptions& options);
    // A client configuration that skips certificate checks (the handshake signature is still
    // checked against the certificate the server sent).
    static Result<std::shared_ptr<const TlsConfig>, std::string> client(const QuicOptions& options);
    ~TlsConfig();
    TlsConfig(const TlsConfig&) = delete;
    TlsConfig& operator=(const TlsConfig&) = delete;

    bool is_server() const { return server_; }
    const std::string& alpn() const { return alpn_; }
    // The server certificate in DER (empty on the client side).
    const std::vector<std::uint8_t>& certificate_der() const { return certificate_der_; }

    // A new session prepared for QUIC; `app_ptr` is what the QUIC crypto helper reads back.
    Result<gnutls_session_t, std::string> new_session(void* app_ptr) const;

private:
    TlsConfig(bool server, std::string alpn) : server_(server), alpn_(std::move(alpn)) {}
    Result<gnutls_certificate_credentials_t, std::string> credentials() const;

    bool server_;
    std::string alpn_;
    std::vector<std::uint8_t> certificate_der_;
    // Until the credentials take it (the server side); wiped then.
    mutable std::vector<std::uint8_t> private_key_der_;
    mutable std::once_flag credentials_once_;
    mutable gnutls_certificate_credentials_t credentials_ = nullptr;
    mutable gnutls_priority_t priority_ = nullptr;  // made with the credentials
    mutable std::string credentials_error_;
};

// Text of a GnuTLS error code.
std::string gnutls_text(int code);

}  // namespace zanur::link
