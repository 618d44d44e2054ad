#include "net-client/http_get.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "common/log.hpp"
#include "net-client/http_connection.hpp"
#include "net-client/tcp_connect.hpp"
#include "net-client/url.hpp"

namespace zanur::net_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The request's failures are said in the language of the process's diagnostic lines.
std::string said(std::string_view french, std::string_view english) { return std::string(log::in_language(french, english)); }

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

std::string get_error_text(const GetError& e) { return e.text; }

struct HttpGet::Impl {
    Impl(TlsConfig tls_config, GetLimits l, std::string agent)
        : tls(std::move(tls_config)), limits(l), user_agent(std::move(agent)) {}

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

    // The limit of one stage, cut by the overall limit when there is one; when it passes, the
    // connection is abandoned and the stage's step ends with an error.
    Deadline stage_limit(std::chrono::milliseconds stage) {
        auto at = std::chrono::steady_clock::now() + stage;
        if (overall && *overall < at) at = *overall;
        return Deadline(io.get_executor(), at - std::chrono::steady_clock::now(),
                        [this] { connection->abandon(); });
    }

    std::string timed_out(std::string_view stage) { return said("délai dépassé (", "timed out (") + std::string(stage) + ")"; }

    asio::awaitable<Result<ResponseHead, GetError>> open(std::string url,
                                                         std::vector<std::pair<std::string, std::string>> extra) {
        const auto parsed = parse_url(url);
        if (!parsed || !parsed->use_tls) co_return err(GetError{said("adresse invalide : ", "invalid address: ") + url, std::nullopt});
        if (!tls) co_return err(GetError{said("TLS : pas de configuration TLS", "TLS: no TLS configuration"), std::nullopt});
        if (limits.total) overall = std::chrono::steady_clock::now() + *limits.total;
        connection = std::make_unique<HttpConnection>(io.get_executor());

        std::vector<tcp::endpoint> endpoints;
        {
            Deadline limit = stage_limit(limits.resolve);
            auto resolved = co_await resolve_host(connection->resolver, parsed->host, parsed->port);
            if (limit.expired()) co_return err(GetError{timed_out(said("résolution du nom", "name resolution")), std::nullopt});
            if (!resolved)
                co_return err(GetError{said("résolution de ", "resolving ") + parsed->host + said(" : ", ": ") +
                                           io_category_text(resolved.error().ec),
                                       std::nullopt});
            endpoints = std::move(*resolved);
        }
        {
            Deadline limit = stage_limit(limits.connect);
            const auto failure = co_await connect_first(connection->socket, endpoints);
            if (limit.expired()) co_return err(GetError{timed_out(said("connexion", "connection")), std::nullopt});
            if (failure.ec) co_return err(GetError{said("connexion : ", "connection: ") + io_category_text(failure.ec), std::nullopt});
        }
        {
            Deadline limit = stage_limit(limits.connect);
            auto started = co_await start_tls(*connection, parsed->host, tls);
            if (limit.expired()) co_return err(GetError{timed_out("TLS"), std::nullopt});
            if (!started) co_return err(GetError{started.error(), std::nullopt});
        }

        http::request<http::empty_body> request{http::verb::get, parsed->path, 11};
        request.set(http::field::host, host_header(*parsed));
        request.set(http::field::user_agent, user_agent);
        request.set(http::field::connection, "close");
        for (const auto& [name, value] : extra) request.set(name, value);
        error_code ec;
        {
            Deadline limit = stage_limit(limits.send);
            co_await http::async_write(*connection->tls, request, asio::redirect_error(asio::use_awaitable, ec));
            if (limit.expired()) co_return err(GetError{timed_out(said("envoi", "sending")), std::nullopt});
            if (ec) co_return err(GetError{said("envoi : ", "sending: ") + io_category_text(ec), std::nullopt});
        }

        parser.emplace();
        parser->body_limit(boost::none);
        {
            Deadline limit = stage_limit(limits.head);
            co_await http::async_read_header(*connection->tls, buffer, *parser,
                                             asio::redirect_error(asio::use_awaitable, ec));
            if (limit.expired()) co_return err(GetError{timed_out(said("en-tête de la réponse", "answer's header")), std::nullopt});
            if (ec) co_return err(GetError{said("lecture de la réponse : ", "reading the answer: ") + read_error_text(ec), std::nullopt});
        }

        ResponseHead head;
        const auto& message = parser->get();
        head.status = static_cast<std::uint16_t>(message.result_int());
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            head.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        if (head.status >= 400) co_return err(GetError{said("réponse HTTP ", "HTTP answer ") + std::to_string(head.status), head.status});
        co_return head;
    }

    static std::string read_error_text(const error_code& ec) {
        if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::ssl::error::stream_truncated)
            return said("connexion fermée avant la fin", "connection closed before the end");
        if (ec.category() == http::make_error_code(http::error::bad_version).category())
            return said("réponse HTTP mal formée (", "malformed HTTP answer (") + ec.message() + ")";
        return io_category_text(ec);
    }

    asio::awaitable<Result<std::size_t, std::string>> read_some(std::span<std::uint8_t> into) {
        if (!parser || parser->is_done()) co_return std::size_t{0};
        auto& body = parser->get().body();
        body.data = into.data();
        body.size = into.size();
        error_code ec;
        bool expired = false;
        {
            Deadline limit = stage_limit(limits.read);
            co_await http::async_read_some(*connection->tls, buffer, *parser,
                                           asio::redirect_error(asio::use_awaitable, ec));
            expired = limit.expired();
        }
        const std::size_t got = into.size() - body.size;
        if (ec == http::error::need_buffer) ec = {};
        if (expired) co_return err(timed_out("lecture"));
        if (ec) co_return err(read_error_text(ec));
        if (got == 0 && !parser->is_done()) co_return co_await read_some(into);
        co_return got;
    }

    asio::io_context io{1};
    TlsConfig tls;
    GetLimits limits;
    std::string user_agent;
    std::optional<std::chrono::steady_clock::time_point> overall;
    std::unique_ptr<HttpConnection> connection;
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> parser;
};

HttpGet::HttpGet(TlsConfig tls, GetLimits limits, std::string user_agent)
    : impl_(std::make_unique<Impl>(std::move(tls), limits, std::move(user_agent))) {}

HttpGet::~HttpGet() = default;

Result<ResponseHead, GetError> HttpGet::open(const std::string& url,
                                             const std::vector<std::pair<std::string, std::string>>& extra) {
    return impl_->run(impl_->open(url, extra));
}

Result<std::size_t, std::string> HttpGet::read_some(std::span<std::uint8_t> into) {
    return impl_->run(impl_->read_some(into));
}

}  // namespace zanur::net_client
