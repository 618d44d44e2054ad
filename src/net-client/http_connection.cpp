#include "net-client/http_connection.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"

namespace zanur::net_client {

namespace asio = boost::asio;

void HttpConnection::abandon() {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
}

asio::awaitable<Result<void, std::string>> start_tls(HttpConnection& connection, const std::string& host,
                                                     const TlsConfig& tls) {
    if (!tls) co_return err(std::string(log::in_language("TLS : pas de configuration TLS", "TLS: no TLS configuration")));
    auto& stream = connection.tls.emplace(connection.socket, *tls);
    if (!prepare_server_name(stream.native_handle(), host))
        co_return err(std::string(log::in_language("nom de serveur invalide", "invalid server name")));
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err(std::string(log::in_language("TLS : ", "TLS: ")) + tls_error_text(ec));
    co_return Result<void, std::string>{};
}

}  // namespace zanur::net_client
