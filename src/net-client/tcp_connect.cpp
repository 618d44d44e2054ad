#include "net-client/tcp_connect.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace zanur::net_client {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<Result<std::vector<tcp::endpoint>, ConnectFailure>> resolve_host(tcp::resolver& resolver,
                                                                                 std::string_view host,
                                                                                 std::uint16_t port) {
    boost::system::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    const auto literal = asio::ip::make_address(std::string(host), ec);
    if (!ec) {
        endpoints.emplace_back(literal, port);
    } else {
        ec.clear();
        auto results = co_await resolver.async_resolve(std::string(host), std::to_string(port),
                                                       asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return err(ConnectFailure{ec, false});
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) co_return err(ConnectFailure{asio::error::invalid_argument, true});
    co_return endpoints;
}

asio::awaitable<ConnectFailure> connect_first(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints) {
    boost::system::error_code ec;
    for (const auto& endpoint : endpoints) {
        ec.clear();
        if (socket.is_open()) socket.close();
        co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_return ConnectFailure{};
        // A closed socket means the caller's limit passed: the other addresses are not tried.
        if (ec == asio::error::operation_aborted) break;
    }
    co_return ConnectFailure{ec, false};
}

asio::awaitable<ConnectFailure> connect_tcp(tcp::resolver& resolver, tcp::socket& socket, std::string_view host,
                                            std::uint16_t port) {
    const auto endpoints = co_await resolve_host(resolver, host, port);
    if (!endpoints) co_return endpoints.error();
    co_return co_await connect_first(socket, *endpoints);
}

std::string io_category_text(const boost::system::error_code& ec) {
    namespace e = asio::error;
    if (ec == e::connection_refused) return "connection refused";
    if (ec == e::connection_reset) return "connection reset";
    if (ec == e::connection_aborted) return "connection aborted";
    if (ec == e::timed_out) return "timed out";
    if (ec == e::eof) return "unexpected end of file";
    if (ec == e::broken_pipe) return "broken pipe";
    if (ec == e::host_unreachable) return "host unreachable";
    if (ec == e::network_unreachable) return "network unreachable";
    if (ec == e::network_down) return "network down";
    if (ec == e::not_connected) return "not connected";
    if (ec == e::address_in_use) return "address in use";
    if (ec == e::invalid_argument) return "invalid input parameter";
    if (ec == e::access_denied) return "permission denied";
    if (ec == e::operation_aborted) return "interrupted";
    if (ec == e::would_block || ec == e::try_again) return "operation would block";
    if (ec.category() == asio::error::get_ssl_category() && ec == asio::ssl::error::stream_truncated)
        return "unexpected end of file";
    return "uncategorized error";
}

Deadline::Deadline(const asio::any_io_executor& executor, std::chrono::steady_clock::duration limit,
                   std::function<void()> on_expiry)
    : state_(std::make_shared<State>(executor)) {
    state_->on_expiry = std::move(on_expiry);
    state_->timer.expires_after(limit);
    state_->timer.async_wait([state = state_](const boost::system::error_code& ec) {
        if (ec || !state->on_expiry) return;
        state->expired = true;
        auto fire = std::move(state->on_expiry);
        state->on_expiry = nullptr;
        fire();
    });
}

Deadline::~Deadline() { disarm(); }

void Deadline::disarm() {
    state_->on_expiry = nullptr;
    state_->timer.cancel();
}

}  // namespace zanur::net_client
