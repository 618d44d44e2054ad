// The transport of one HTTP exchange: the TCP socket, and for "https" the TLS stream over it,
// with the server's certificate checked against the host of the URL. Both HTTP clients open
// their connections here; each reports the failures in its own words except the TLS ones.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "common/result.hpp"
#include "net-client/tls_client.hpp"

namespace zanur::net_client {

struct HttpConnection {
    explicit HttpConnection(const boost::asio::any_io_executor& executor) : resolver(executor), socket(executor) {}
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Cancels a resolution and closes the socket: whatever step is pending ends with an error.
    // What a time limit does when it passes.
    void abandon();

    boost::asio::ip::tcp::resolver resolver;
    boost::asio::ip::tcp::socket socket;
    std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls;
};

// Makes the TLS handshake over the connected socket as a client of `host` (an IP address or a
// DNS name, checked against the server's certificate). The error is the text both clients
// report: "TLS : pas de configuration TLS", "nom de serveur invalide" or "TLS : " and the TLS
// library's text.
boost::asio::awaitable<Result<void, std::string>> start_tls(HttpConnection& connection, const std::string& host,
                                                            const TlsConfig& tls);

}  // namespace zanur::net_client
