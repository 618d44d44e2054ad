#include "host/net/tcp_transport.hpp"

#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/net/hangup_watch.hpp"

namespace zanur::host::net {

namespace asio = boost::asio;

namespace {

class TcpTransport final : public ByteTransport {
public:
    explicit TcpTransport(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    ~TcpTransport() override {
        boost::system::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    asio::awaitable<Result<std::size_t, TransportError>> read_some(std::span<std::uint8_t> out) override {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(out.data(), out.size()), use_tuple);
        if (ec == asio::error::eof) co_return std::size_t{0};
        if (ec) co_return err(TransportError{ec});
        co_return n;
    }

    asio::awaitable<Result<std::size_t, TransportError>> write_some(std::span<const std::uint8_t> bytes) override {
        auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
        if (ec) co_return err(TransportError{ec});
        co_return n;
    }

    asio::awaitable<Result<std::size_t, TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override {
        std::vector<asio::const_buffer> list;
        list.reserve(buffers.size());
        for (const auto& b : buffers) list.emplace_back(b.data(), b.size());
        auto [ec, n] = co_await socket_.async_write_some(list, use_tuple);
        if (ec) co_return err(TransportError{ec});
        co_return n;
    }

    bool supports_write_list() const override { return true; }

    void abort_reads() override {
        boost::system::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
        socket_.cancel(ignored);
    }

    // The peer's FIN (or a reset) has arrived, whatever data came before it.
    bool peer_left() override { return hung_up(socket_.native_handle()); }

    int hangup_handle() override { return socket_.native_handle(); }

    // TCP_NODELAY is on: nothing waits in our hands.
    asio::awaitable<Result<void, TransportError>> flush() override { co_return Result<void, TransportError>{}; }

    asio::awaitable<Result<void, TransportError>> shutdown() override {
        boost::system::error_code ec;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        if (ec && ec != asio::error::not_connected) co_return err(TransportError{ec});
        co_return Result<void, TransportError>{};
    }

private:
    asio::ip::tcp::socket socket_;
};

}  // namespace

std::unique_ptr<ByteTransport> make_tcp_transport(asio::ip::tcp::socket socket) {
    return std::make_unique<TcpTransport>(std::move(socket));
}

}  // namespace zanur::host::net
