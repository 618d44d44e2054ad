#include "app/update/http_get.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "app/update/offer.hpp"
#include "net-client/tcp_connect.hpp"
#include "rendezvous/http_url.hpp"

namespace zanur::update_check {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using net_client::io_category_text;

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

std::string get_error_text(const GetError& e) { return e.text; }

struct HttpGet::Impl {
    Impl(net_client::TlsConfig tls_config, GetLimits l)
        : tls(std::move(tls_config)), limits(l), resolver(io) {}

    // Runs one coroutine on this thread's own loop until it ends.
    template <class T>
    T run(asio::awaitable<T> work) {
        std::optional<T> out;
        asio::co_spawn(io, keep_result(std::move(work), out), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        io.restart();
        io.run();
        return std::move(*out);
    }

    template <class T>
    static asio::awaitable<void> keep_result(asio::awaitable<T> work, std::optional<T>& out) {
        T value = co_await std::move(work);
        out.emplace(std::move(value));
    }

    // The limit of one stage, cut by the overall limit when there is one.
    std::chrono::steady_clock::time_point until(std::chrono::milliseconds stage) const {
        auto at = std::chrono::steady_clock::now() + stage;
        if (overall && *overall < at) at = *overall;
        return at;
    }

    std::string timed_out(std::string_view stage) { return "délai dépassé (" + std::string(stage) + ")"; }

    asio::awaitable<Result<ResponseHead, GetError>> open(std::string url,
                                                         std::vector<std::pair<std::string, std::string>> extra) {
        const auto parsed = rendezvous::parse_url(url);
        if (!parsed || !parsed->use_tls) co_return err(GetError{"adresse invalide : " + url, std::nullopt});
        if (!tls) co_return err(GetError{"TLS : pas de configuration TLS", std::nullopt});
        if (limits.total) overall = std::chrono::steady_clock::now() + *limits.total;

        // Name resolution, bounded by a timer that cancels it.
        error_code ec;
        asio::steady_timer resolve_limit(io, until(limits.resolve));
        bool resolve_expired = false;
        resolve_limit.async_wait([&](error_code e) {
            if (!e) {
                resolve_expired = true;
                resolver.cancel();
            }
        });
        auto endpoints = co_await resolver.async_resolve(parsed->host, std::to_string(parsed->port),
                                                         asio::redirect_error(asio::use_awaitable, ec));
        resolve_limit.cancel();
        if (resolve_expired) co_return err(GetError{timed_out("résolution du nom"), std::nullopt});
        if (ec) co_return err(GetError{"résolution de " + parsed->host + " : " + io_category_text(ec), std::nullopt});

        stream = std::make_unique<asio::ssl::stream<beast::tcp_stream>>(io, *tls);
        auto& tcp_layer = beast::get_lowest_layer(*stream);
        tcp_layer.expires_at(until(limits.connect));
        co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == beast::error::timeout) co_return err(GetError{timed_out("connexion"), std::nullopt});
        if (ec) co_return err(GetError{"connexion : " + io_category_text(ec), std::nullopt});
        if (!net_client::prepare_server_name(stream->native_handle(), parsed->host))
            co_return err(GetError{"nom de serveur invalide", std::nullopt});
        tcp_layer.expires_at(until(limits.connect));
        co_await stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == beast::error::timeout) co_return err(GetError{timed_out("TLS"), std::nullopt});
        if (ec) co_return err(GetError{"TLS : " + net_client::tls_error_text(ec), std::nullopt});

        http::request<http::empty_body> request{http::verb::get, parsed->path, 11};
        request.set(http::field::host, rendezvous::host_header(*parsed));
        request.set(http::field::user_agent, std::string(user_agent));
        request.set(http::field::connection, "close");
        for (const auto& [name, value] : extra) request.set(name, value);
        tcp_layer.expires_at(until(limits.send));
        co_await http::async_write(*stream, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == beast::error::timeout) co_return err(GetError{timed_out("envoi"), std::nullopt});
        if (ec) co_return err(GetError{"envoi : " + io_category_text(ec), std::nullopt});

        parser.emplace();
        parser->body_limit(boost::none);
        tcp_layer.expires_at(until(limits.head));
        co_await http::async_read_header(*stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == beast::error::timeout) co_return err(GetError{timed_out("en-tête de la réponse"), std::nullopt});
        if (ec) co_return err(GetError{"lecture de la réponse : " + read_error_text(ec), std::nullopt});

        ResponseHead head;
        const auto& message = parser->get();
        head.status = static_cast<std::uint16_t>(message.result_int());
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            head.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        if (head.status >= 400) co_return err(GetError{"réponse HTTP " + std::to_string(head.status), head.status});
        co_return head;
    }

    static std::string read_error_text(const error_code& ec) {
        if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::ssl::error::stream_truncated)
            return "connexion fermée avant la fin";
        if (ec.category() == http::make_error_code(http::error::bad_version).category()) return "réponse HTTP mal formée (" + ec.message() + ")";
        return io_category_text(ec);
    }

    asio::awaitable<Result<std::size_t, std::string>> read_some(std::span<std::uint8_t> into) {
        if (!parser || parser->is_done()) co_return std::size_t{0};
        auto& body = parser->get().body();
        body.data = into.data();
        body.size = into.size();
        error_code ec;
        beast::get_lowest_layer(*stream).expires_at(until(limits.read));
        co_await http::async_read_some(*stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
        const std::size_t got = into.size() - body.size;
        if (ec == http::error::need_buffer) ec = {};
        if (ec == beast::error::timeout) co_return err(timed_out("lecture"));
        if (ec) co_return err(read_error_text(ec));
        if (got == 0 && !parser->is_done()) co_return co_await read_some(into);
        co_return got;
    }

    asio::io_context io{1};
    net_client::TlsConfig tls;
    GetLimits limits;
    std::optional<std::chrono::steady_clock::time_point> overall;
    tcp::resolver resolver;
    std::unique_ptr<asio::ssl::stream<beast::tcp_stream>> stream;
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> parser;
};

HttpGet::HttpGet(net_client::TlsConfig tls, GetLimits limits)
    : impl_(std::make_unique<Impl>(std::move(tls), limits)) {}

HttpGet::~HttpGet() = default;

Result<ResponseHead, GetError> HttpGet::open(const std::string& url,
                                             const std::vector<std::pair<std::string, std::string>>& extra) {
    return impl_->run(impl_->open(url, extra));
}

Result<std::size_t, std::string> HttpGet::read_some(std::span<std::uint8_t> into) {
    return impl_->run(impl_->read_some(into));
}

}  // namespace zanur::update_check
