#include "net-client/server_name.hpp"

#include <openssl/x509v3.h>

#include "common/overloaded.hpp"

namespace zanur::net_client {

bool is_dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    char previous = '.';
    for (const char c : name) {
        if (c == '.') {
            if (label == 0 || previous == '-') return false;
            label = 0;
        } else {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_';
            if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
        }
        previous = c;
    }
    return previous != '-';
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

}  // namespace zanur::net_client
