#include "rendezvous-client/wire.hpp"

#include <functional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "net-client/tcp_connect.hpp"
#include "rendezvous-client/byte_stream.hpp"

namespace zanur::rendezvous_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

std::string_view display_text(const WireError& e) {
    switch (e.kind) {
        case WireError::Kind::Closed: return "connection closed";
        case WireError::Kind::TimedOut: return "timed out";
        default: return e.text;
    }
}

namespace {

// ws:// and wss:// alike: one WebSocket stream type for both.
using Ws = websocket::stream<ByteStream>;

// A WebSocket URL split as the client needs it.
struct WsUrl {
    std::string scheme, authority, host, target;
    std::optional<std::uint16_t> port;
};

Result<WsUrl, std::string> split_ws_url(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return err(std::string("relative URL without a base"));
    WsUrl out;
    out.scheme = std::string(url.substr(0, sep));
    for (char c : out.scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return err(std::string("invalid URL scheme"));
    std::string_view rest = url.substr(sep + 3);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    out.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.authority = std::string(authority);
    std::string_view host = authority;
    std::string_view port_text;
    bool has_port = false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return err(std::string("invalid IPv6 address"));
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return err(std::string("invalid port number"));
            port_text = authority.substr(close + 2);
            has_port = true;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
        has_port = true;
    }
    if (has_port && !port_text.empty()) {
        std::uint32_t port = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') return err(std::string("invalid port number"));
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return err(std::string("invalid port number"));
        }
        out.port = static_cast<std::uint16_t>(port);
    }
    out.host = std::string(host);
    if (out.host.size() > 1 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    return out;
}

void configure(Ws& ws) {
    // Beast's message cap is lower than what the service may send; keep 64 MiB.
    ws.read_message_max(64 * 1024 * 1024);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::sec_websocket_protocol, presence_subprotocol);
    }));
}

asio::awaitable<Result<void, WireError>> upgrade(Ws& ws, const WsUrl& url) {
    configure(ws);
    websocket::response_type response;
    boost::system::error_code ec;
    co_await ws.async_handshake(response, url.authority, url.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err(WireError{WireError::Kind::Failed, ec.message()});
    const auto protocol = response[beast::http::field::sec_websocket_protocol];
    if (protocol != presence_subprotocol)
        co_return err(WireError{WireError::Kind::Failed, protocol.empty() ? "server did not choose the sub-protocol"
                                                                          : "server chose another sub-protocol"});
    co_return Result<void, WireError>{};
}

}  // namespace

struct PresenceSocket::Impl {
    explicit Impl(ByteStream stream) : ws(std::move(stream)) {}
    Ws ws;
    beast::flat_buffer buffer;
};

PresenceSocket::PresenceSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PresenceSocket::~PresenceSocket() { close(); }
PresenceSocket::PresenceSocket(PresenceSocket&&) noexcept = default;
PresenceSocket& PresenceSocket::operator=(PresenceSocket&&) noexcept = default;

void PresenceSocket::close() {
    if (impl_) impl_->ws.next_layer().close();
}

asio::awaitable<Result<presence::ParsedMessage, WireError>> PresenceSocket::recv_message() {
    for (;;) {
        boost::system::error_code ec;
        impl_->buffer.clear();
        co_await impl_->ws.async_read(impl_->buffer, asio::redirect_error(asio::use_awaitable, ec));
        const bool text = impl_->ws.got_text();
        if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
            co_return err(WireError{WireError::Kind::Closed, {}});
        if (ec) co_return err(WireError{WireError::Kind::Failed, ec.message()});
        if (!text) continue;
        const auto data = impl_->buffer.cdata();
        auto parsed = presence::parse_message(std::string_view(static_cast<const char*>(data.data()), data.size()));
        if (parsed) co_return std::move(parsed).value();
    }
}

asio::awaitable<Result<void, WireError>> PresenceSocket::send_message(const presence::Message& message) {
    auto text = presence::to_canonical_json(message);
    if (!text) co_return err(WireError{WireError::Kind::Encode, std::string(presence::proto_error_text(text.error()))});
    boost::system::error_code ec;
    impl_->ws.text(true);
    co_await impl_->ws.async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err(WireError{WireError::Kind::Failed, ec.message()});
    co_return Result<void, WireError>{};
}

asio::awaitable<Result<PresenceSocket, WireError>> connect_presence(const std::string& url_text,
                                                                    const net_client::TlsConfig& tls,
                                                                    std::chrono::steady_clock::duration limit) {
    auto url = split_ws_url(url_text);
    if (!url) co_return err(WireError{WireError::Kind::Failed, url.error()});
    const bool secure = url->scheme == "wss";
    if (!secure && url->scheme != "ws") co_return err(WireError{WireError::Kind::Failed, "unsupported URL scheme"});
    if (secure && !tls) co_return err(WireError{WireError::Kind::Failed, "wss:// requires a TLS config"});
    if (url->host.empty()) co_return err(WireError{WireError::Kind::Failed, "URL without host"});
    const std::uint16_t port = url->port.value_or(secure ? 443 : 80);

    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    struct Opening {
        explicit Opening(const asio::any_io_executor& e) : resolver(e), socket(e) {}
        tcp::resolver resolver;
        tcp::socket socket;
        std::function<void()> close_stream;  // once the socket has moved into the stream
    };
    auto opening = std::make_shared<Opening>(executor);
    std::function<void()> abandon = [opening] {
        opening->resolver.cancel();
        boost::system::error_code ignored;
        opening->socket.close(ignored);
        if (opening->close_stream) opening->close_stream();
    };
    net_client::Deadline deadline(executor, limit, std::move(abandon));
    auto timed_out = [&] { return deadline.expired(); };

    const auto failure = co_await net_client::connect_tcp(opening->resolver, opening->socket, url->host, port);
    if (timed_out()) co_return err(WireError{WireError::Kind::TimedOut, {}});
    if (failure.ec) {
        if (failure.no_address) co_return err(WireError{WireError::Kind::Failed, "could not resolve to any address"});
        co_return err(WireError{WireError::Kind::Failed, failure.ec.message()});
    }
    std::optional<ByteStream> stream;
    if (!secure) {
        stream = ByteStream::plain(beast::tcp_stream(std::move(opening->socket)));
    } else {
        auto tls_stream = std::make_unique<ByteStream::TlsStream>(beast::tcp_stream(std::move(opening->socket)), *tls);
        ByteStream::TlsStream* raw = tls_stream.get();
        opening->close_stream = [raw] {
            boost::system::error_code ignored;
            beast::get_lowest_layer(*raw).socket().close(ignored);
        };
        if (!net_client::prepare_server_name(tls_stream->native_handle(), url->host)) {
            opening->close_stream = nullptr;
            co_return err(WireError{WireError::Kind::Failed, "invalid dns name"});
        }
        boost::system::error_code ec;
        co_await tls_stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        opening->close_stream = nullptr;
        if (timed_out()) co_return err(WireError{WireError::Kind::TimedOut, {}});
        if (ec) co_return err(WireError{WireError::Kind::Failed, net_client::tls_error_text(ec)});
        stream = ByteStream::tls(std::move(*tls_stream));
    }
    auto impl = std::make_unique<PresenceSocket::Impl>(std::move(*stream));
    Ws* raw = &impl->ws;
    opening->close_stream = [raw] { raw->next_layer().close(); };
    auto upgraded = co_await upgrade(*raw, *url);
    opening->close_stream = nullptr;
    if (timed_out()) co_return err(WireError{WireError::Kind::TimedOut, {}});
    if (!upgraded) co_return err(upgraded.error());
    deadline.disarm();
    co_return PresenceSocket(std::move(impl));
}

}  // namespace zanur::rendezvous_client
