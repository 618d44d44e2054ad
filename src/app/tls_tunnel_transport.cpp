#include "app/tls_tunnel_transport.hpp"

#include <algorithm>
#include <array>
#include <optional>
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

// The most a look takes in ahead of the session's reads. Before the host answers, an honest
// controller has sent its hello alone (some 70 bytes); an end behind more than this is seen once
// the session reads its way to it.
constexpr std::size_t look_ahead_bound = 4'096;

// The relay's end of the tunnel: its close_notify, or the end of the TCP connection under TLS.
bool is_end(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

class TlsTunnelTransport final : public host::net::ByteTransport {
public:
    explicit TlsTunnelTransport(rendezvous::connect::TlsTunnelPtr tunnel) : tunnel_(std::move(tunnel)) {
        // A look reads what has arrived and never waits for more; the asynchronous reads and
        // writes wait in the reactor as before.
        boost::system::error_code ignored;
        socket().non_blocking(true, ignored);
    }
    ~TlsTunnelTransport() override {
        boost::system::error_code ignored;
        socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    asio::awaitable<Result<std::size_t, host::net::TransportError>> read_some(std::span<std::uint8_t> out) override {
        if (aborted_)
            co_return err(host::net::TransportError{boost::system::error_code(asio::error::operation_aborted)});
        // What a look took in comes first, then the end it found.
        if (!held_.empty()) {
            const std::size_t n = std::min(out.size(), held_.size());
            std::copy_n(held_.begin(), n, out.begin());
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
            co_return n;
        }
        if (ended_) {
            if (is_end(*ended_)) co_return std::size_t{0};
            co_return err(host::net::TransportError{*ended_});
        }
        reading_ = true;
        auto [ec, n] = co_await tunnel_->stream.async_read_some(asio::buffer(out.data(), out.size()), tunnel_tuple);
        reading_ = false;
        if (is_end(ec)) co_return std::size_t{0};
        if (ec) co_return err(host::net::TransportError{ec});
        co_return n;
    }

    asio::awaitable<Result<std::size_t, host::net::TransportError>> write_some(
        std::span<const std::uint8_t> bytes) override {
        writing_ = true;
        auto [ec, n] =
            co_await tunnel_->stream.async_write_some(asio::buffer(bytes.data(), bytes.size()), tunnel_tuple);
        writing_ = false;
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
        aborted_ = true;
        boost::system::error_code ignored;
        socket().shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
        socket().cancel(ignored);
    }

    // The relay passes the controller's end on as its close_notify or as the end of the TCP
    // connection under TLS. A FIN (or a reset) is seen whatever came before it; a close_notify is a
    // record among the others, so the look first takes in every record that has arrived, those
    // OpenSSL holds and those the kernel holds, and keeps their bytes for the session's reads.
    bool peer_left() override {
        if (!ended_ && !reading_ && !writing_) look();
        return (ended_ && is_end(*ended_)) || host::net::hung_up(socket().native_handle());
    }

    int hangup_handle() override { return socket().native_handle(); }

    bool ends_in_band() const override { return true; }

    asio::awaitable<Result<void, host::net::TransportError>> flush() override {
        co_return Result<void, host::net::TransportError>{};
    }

    // Ends the sending direction of the TCP connection under TLS; the relay passes the end on.
    asio::awaitable<Result<void, host::net::TransportError>> shutdown() override {
        boost::system::error_code ec;
        socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        if (ec && ec != asio::error::not_connected) co_return err(host::net::TransportError{ec});
        co_return Result<void, host::net::TransportError>{};
    }

private:
    asio::ip::tcp::socket& socket() { return tunnel_->stream.next_layer(); }

    // Reads what has arrived until a read would wait (the socket does not block), up to the bound:
    // the bytes are held for the session, and an end or an error is kept for the read that
    // reaches it. Only between reads and writes: an operation under way owns the stream.
    void look() {
        std::array<std::uint8_t, 1'024> chunk{};
        while (held_.size() < look_ahead_bound) {
            boost::system::error_code ec;
            const std::size_t room = std::min(chunk.size(), look_ahead_bound - held_.size());
            const std::size_t n = tunnel_->stream.read_some(asio::buffer(chunk.data(), room), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return;
            if (ec) {
                ended_ = ec;
                return;
            }
            held_.insert(held_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

    rendezvous::connect::TlsTunnelPtr tunnel_;
    std::vector<std::uint8_t> held_;                  // read by a look, not yet by the session
    std::optional<boost::system::error_code> ended_;  // how the stream ended, as a look found
    bool reading_ = false;
    bool writing_ = false;
    bool aborted_ = false;
};

}  // namespace

std::unique_ptr<host::net::ByteTransport> make_tls_tunnel_transport(rendezvous::connect::TlsTunnelPtr tunnel) {
    return std::make_unique<TlsTunnelTransport>(std::move(tunnel));
}

}  // namespace zanur::app
