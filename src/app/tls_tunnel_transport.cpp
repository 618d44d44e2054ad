#include "app/tls_tunnel_transport.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/net/hangup_watch.hpp"
#include "rendezvous/connect/tls_tunnel.hpp"

namespace zanur::app {

namespace asio = boost::asio;

namespace {

constexpr auto tunnel_tuple = asio::as_tuple(asio::use_awaitable);

class TlsTunnelTransport final : public host::net::ByteTransport {
public:
    explicit TlsTunnelTransport(rendezvous::connect::TlsTunnelPtr tunnel) : tunnel_(std::move(tunnel)) {}
    ~TlsTunnelTransport() override {
        boost::system::error_code ignored;
        tunnel_->stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tunnel_->stream.next_layer().close(ignored);
    }

    asio::awaitable<Result<std::size_t, host::net::TransportError>> read_some(std::span<std::uint8_t> out) override {
        auto [ec, n] = co_await tunnel_->stream.async_read_some(asio::buffer(out.data(), out.size()), tunnel_tuple);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
        if (ec) co_return err(host::net::TransportError{ec});
        co_return n;
    }

    asio::awaitable<Result<std::size_t, host::net::TransportError>> write_some(
        std::span<const std::uint8_t> bytes) override {
        auto [ec, n] = co_await tunnel_->stream.async_write_some(asio::buffer(bytes.data(), bytes.size()), tunnel_tuple);
        if (ec) co_return err(host::net::TransportError{ec});
        co_return n;
    }

    // TLS writes one buffer at a time: the list goes as its first non-empty buffer.
    asio::awaitable<Result<std::size_t, host::net::TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override {
        for (const auto& b : buffers)
            if (!b.empty()) co_return co_await write_some(b);
        co_return std::size_t{0};
    }

    bool supports_write_list() const override { return false; }

    void abort_reads() override {
        boost::system::error_code ignored;
        tunnel_->stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
        tunnel_->stream.next_layer().cancel(ignored);
    }

    // The relay passes the controller's end on as the end of the TCP connection under TLS: its
    // FIN (or a reset) has arrived, whatever records came before it.
    bool peer_left() override { return host::net::hung_up(tunnel_->stream.next_layer().native_handle()); }

    int hangup_handle() override { return tunnel_->stream.next_layer().native_handle(); }

    asio::awaitable<Result<void, host::net::TransportError>> flush() override {
        co_return Result<void, host::net::TransportError>{};
    }

    // Ends the sending direction of the TCP connection under TLS; the relay passes the end on.
    asio::awaitable<Result<void, host::net::TransportError>> shutdown() override {
        boost::system::error_code ec;
        tunnel_->stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        if (ec && ec != asio::error::not_connected) co_return err(host::net::TransportError{ec});
        co_return Result<void, host::net::TransportError>{};
    }

private:
    rendezvous::connect::TlsTunnelPtr tunnel_;
};

}  // namespace

std::unique_ptr<host::net::ByteTransport> make_tls_tunnel_transport(rendezvous::connect::TlsTunnelPtr tunnel) {
    return std::make_unique<TlsTunnelTransport>(std::move(tunnel));
}

}  // namespace zanur::app
