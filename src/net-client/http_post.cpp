#include "net-client/http_post.hpp"

#include <array>
#include <functional>
#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/log.hpp"
#include "net-client/http_connection.hpp"
#include "net-client/tcp_connect.hpp"
#include "net-client/url.hpp"

namespace zanur::net_client {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

template <class Stream>
asio::awaitable<HttpResult> exchange_on(Stream& stream, const std::string& request) {
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err(std::string(log::in_language("envoi : ", "sending: ")) + io_category_text(ec));
    std::vector<std::uint8_t> answer;
    std::array<std::uint8_t, 4096> piece;
    for (;;) {
        auto parsed = parse_response(answer, false);
        if (auto* response = std::get_if<HttpResponse>(&parsed)) co_return std::move(*response);
        // A malformed answer is reported only once the stream ends.
        std::size_t n = co_await stream.async_read_some(asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
        const bool end = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
        if (ec && !end) co_return err(std::string(log::in_language("lecture : ", "reading: ")) + io_category_text(ec));
        if (end) {
            auto last = parse_response(answer, true);
            if (auto* response = std::get_if<HttpResponse>(&last)) co_return std::move(*response);
            if (auto* text = std::get_if<std::string>(&last)) co_return err(std::move(*text));
            co_return err(std::string(log::in_language("réponse incomplète", "incomplete answer")));
        }
        answer.insert(answer.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        if (answer.size() > max_answer_bytes) co_return err(std::string(log::in_language("réponse trop longue", "answer too long")));
    }
}

asio::awaitable<HttpResult> run_exchange(HttpConnection& connection, const ParsedUrl& url, const std::string& request,
                                         const TlsConfig& tls) {
    const auto failure = co_await connect_tcp(connection.resolver, connection.socket, url.host, url.port);
    if (failure.ec) co_return err(std::string(log::in_language("réseau injoignable (", "network unreachable (")) +
                                     io_category_text(failure.ec) + ")");
    if (!url.use_tls) co_return co_await exchange_on(connection.socket, request);
    if (auto started = co_await start_tls(connection, url.host, tls); !started) co_return err(started.error());
    co_return co_await exchange_on(*connection.tls, request);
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

asio::awaitable<HttpResult> http_post(const std::string& url, const std::string& body, const HttpHeaders& extra,
                                      const TlsConfig& tls, std::chrono::milliseconds limit) {
    const auto parsed = parse_url(url);
    if (!parsed) co_return err(std::string(log::in_language("URL invalide", "invalid URL")));
    const std::string request = post_request_bytes(*parsed, body, extra);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto connection = std::make_shared<HttpConnection>(executor);
    std::function<void()> abandon = [connection] { connection->abandon(); };
    Deadline deadline(executor, limit, std::move(abandon));
    auto result = co_await run_exchange(*connection, *parsed, request, tls);
    if (deadline.expired()) co_return err(std::string(log::in_language("le service ne répond pas", "the service does not answer")));
    co_return result;
}

}  // namespace zanur::net_client
