// The server name a TLS client announces and checks: an IP address, or a DNS name by the usual
// label rules.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>
#include <openssl/ssl.h>

namespace zanur::net_client {

struct DnsName {
    std::string name;
    friend bool operator==(const DnsName&, const DnsName&) = default;
};
using ServerName = std::variant<boost::asio::ip::address, DnsName>;

// A DNS name of ASCII labels (letters, digits, '-' and '_'), each 1 to 63 bytes, not starting or
// ending with '-', at most 253 bytes in all.
bool is_dns_name(std::string_view name);

// Sets what a client connection sends and checks: the SNI for a DNS name, and the name or IP
// address the server's certificate must carry (no partial wildcards). False when the TLS library
// refuses it.
bool apply_server_name(SSL* ssl, const ServerName& name);

}  // namespace zanur::net_client
