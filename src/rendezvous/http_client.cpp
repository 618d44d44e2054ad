#include "rendezvous/http_client.hpp"

#include <array>
#include <functional>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net-client/tcp_connect.hpp"
#include "rendezvous/http_url.hpp"

namespace zanur::rendezvous {

namespace asio = boost::asio;
using asio::ip::tcp;
using net_client::io_category_text;

namespace {

// The parts of one exchange that the time limit must be able to close.
struct Exchange {
    explicit Exchange(const asio::any_io_executor& e) : resolver(e), socket(e) {}
    void abandon() {
        resolver.cancel();
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    tcp::resolver resolver;
    tcp::socket socket;
};

template <class Stream>
asio::awaitable<HttpResult> exchange_on(Stream& stream, const std::string& request) {
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err("envoi : " + io_category_text(ec));
    std::vector<std::uint8_t> answer;
    std::array<std::uint8_t, 4096> piece;
    for (;;) {
        auto parsed = parse_response(answer, false);
        if (auto* response = std::get_if<HttpResponse>(&parsed)) co_return std::move(*response);
        // A malformed answer is reported only once the stream ends.
        std::size_t n = co_await stream.async_read_some(asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
        const bool end = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
        if (ec && !end) co_return err("lecture : " + io_category_text(ec));
        if (end) {
            auto last = parse_response(answer, true);
            if (auto* response = std::get_if<HttpResponse>(&last)) co_return std::move(*response);
            if (auto* text = std::get_if<std::string>(&last)) co_return err(std::move(*text));
            co_return err(std::string("réponse incomplète"));
        }
        answer.insert(answer.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        if (answer.size() > max_answer_bytes) co_return err(std::string("réponse trop longue"));
    }
}

asio::awaitable<HttpResult> run_exchange(Exchange& ex, const std::string& host, std::uint16_t port, bool use_tls,
                                         const std::string& request, const TlsConfig& tls) {
    const auto failure = co_await net_client::connect_tcp(ex.resolver, ex.socket, host, port);
    if (failure.ec) co_return err("réseau injoignable (" + io_category_text(failure.ec) + ")");
    if (!use_tls) co_return co_await exchange_on(ex.socket, request);
    if (!tls) co_return err(std::string("TLS : pas de configuration TLS"));
    asio::ssl::stream<tcp::socket&> stream(ex.socket, *tls);
    if (!net_client::prepare_server_name(stream.native_handle(), host))
        co_return err(std::string("nom de serveur invalide"));
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err("TLS : " + net_client::tls_error_text(ec));
    co_return co_await exchange_on(stream, request);
}

}  // namespace

std::string post_request_bytes(const ParsedUrl& url, std::string_view body, const HttpHeaders& extra) {
    std::string out = "POST " + url.path + " HTTP/1.1\r\n";
    out += "Host: " + host_header(url) + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Accept: application/json\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

asio::awaitable<HttpResult> send_request(const std::string& host, std::uint16_t port, bool use_tls,
                                         const std::string& request, const TlsConfig& tls) {
    Exchange ex(co_await asio::this_coro::executor);
    co_return co_await run_exchange(ex, host, port, use_tls, request, tls);
}

asio::awaitable<HttpResult> http_post(const ApiClient& client, const std::string& url, const std::string& body,
                                      const HttpHeaders& extra) {
    const auto parsed = parse_url(url);
    if (!parsed) co_return err(std::string("URL invalide"));
    const std::string request = post_request_bytes(*parsed, body, extra);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto ex = std::make_shared<Exchange>(executor);
    std::function<void()> abandon = [ex] { ex->abandon(); };
    net_client::Deadline deadline(executor, client.timeout, std::move(abandon));
    auto result = co_await run_exchange(*ex, parsed->host, parsed->port, parsed->use_tls, request, client.tls);
    if (deadline.expired()) co_return err(std::string("le service ne répond pas"));
    co_return result;
}

}  // namespace zanur::rendezvous
