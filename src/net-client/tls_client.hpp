// TLS client configurations (TLS 1.3 and 1.2, the server's certificate always verified, no
// client certificate) over the trust anchors each caller chooses: the system's public roots,
// those plus extra roots a developer adds, or exactly a given set of roots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "common/result.hpp"

namespace zanur::net_client {

// Shared, read-only once built.
using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;

// The system's public roots (the ca-certificates store) and nothing else.
TlsConfig tls_client_config();

// Why a configuration could not be made: the certificate the TLS library refused, or another step.
struct TlsConfigError {
    enum class Kind : std::uint8_t { Certificate, Config } kind;
    std::string text;
};

// The system's roots plus the given DER certificates as trust anchors.
Result<TlsConfig, TlsConfigError> tls_client_config_with(const std::vector<std::vector<std::uint8_t>>& extra_roots);

// Exactly the given DER certificates as trust anchors, not the system's; an empty list trusts no
// server.
Result<TlsConfig, TlsConfigError> tls_client_config_only(const std::vector<std::vector<std::uint8_t>>& roots);

// Prepares a client connection for `host`: the server name sent (a DNS name) and the name or
// address the certificate must match. False when the host is neither a DNS name nor an IP address.
bool prepare_server_name(SSL* ssl, std::string_view host);

// The TLS library's text for a failed handshake or configuration step.
std::string tls_error_text(const boost::system::error_code& ec);

// The reason of the oldest error the TLS library has queued on this thread ("unknown error" when
// none); the queue is emptied, so the next failure starts from a clean slate.
std::string last_openssl_error();

}  // namespace zanur::net_client
