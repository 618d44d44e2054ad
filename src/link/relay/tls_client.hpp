// TLS client configurations that verify the server against a given set of roots only (TLS 1.3
// and 1.2, no client certificate, no application protocols), and the server name a connection
// announces and checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "common/result.hpp"
#include "link/relay/server_name.hpp"

namespace zanur::link::relay {

// Shared and read-only once built (OpenSSL counts the references of connections made from it).
using TlsClientConfig = std::shared_ptr<SSL_CTX>;

// A configuration trusting exactly `roots` (DER certificates); an empty list trusts no server.
// The error is the TLS library's text for a root it refused.
Result<TlsClientConfig, std::string> tls_client_config(const std::vector<std::vector<std::uint8_t>>& roots);

// Sets what a client connection sends and checks: the SNI for a DNS name, and the name or IP
// address the server's certificate must carry. False when the TLS library refuses it.
bool apply_server_name(SSL* ssl, const ServerName& name);

}  // namespace zanur::link::relay
