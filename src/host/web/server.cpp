#include "host/web/server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/oneshot.hpp"
#include "common/text.hpp"
#include "host/net/tcp_transport.hpp"
#include "host/web/bridge.hpp"
#include "host/web/connection_io.hpp"
#include "host/web/http_request.hpp"
#include "host/web/response.hpp"
#include "host/web/static_files.hpp"
#include "host/web/websocket.hpp"
#include "vexo/messages/json.hpp"

namespace zanur::host::web {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

constexpr std::size_t read_chunk = 4'096;
constexpr std::size_t copy_chunk = 8'192;

// One connection's state while it speaks HTTP.
struct Connection {
    Connection(std::shared_ptr<tcp::socket> s, std::string p, net::AdmissionGuard pl, ServerContext c)
        : socket(std::move(s)), limit(*socket), peer(std::move(p)), place(std::move(pl)), context(std::move(c)) {}

    std::shared_ptr<tcp::socket> socket;
    SocketLimit limit;
    std::string peer;
    net::AdmissionGuard place;
    ServerContext context;
    std::string buffer;  // received bytes not yet parsed, kept across requests
    bool kept_alive = false;  // a request was answered and the connection kept

    asio::awaitable<bool> write(std::string_view bytes) {
        co_return co_await write_within(*socket, limit, context.limits.write_timeout, bytes);
    }
    asio::awaitable<void> close() { co_await half_close_and_close(*socket, limit, context.limits.linger); }

    // An error response; the connection is closed afterwards.
    asio::awaitable<void> send_error(int status, const Headers& extra = {}) {
        const std::string response = error_response(status, extra);
        (void)co_await write(response);
        co_await close();
    }
};

// An open file with what serving it needs.
struct OpenFile {
    OpenFile() = default;
    OpenFile(OpenFile&& o) noexcept : path(std::move(o.path)), fd(std::exchange(o.fd, -1)), size(o.size), html(std::move(o.html)) {}
    OpenFile& operator=(OpenFile&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            path = std::move(o.path);
            fd = std::exchange(o.fd, -1);
            size = o.size;
            html = std::move(o.html);
        }
        return *this;
    }
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    fs::path path;
    int fd = -1;
    std::uint64_t size = 0;
    std::optional<std::string> html;  // the whole page, for HTML files
};

std::optional<OpenFile> open_static_file(const fs::path& root, const std::vector<std::string>& segments) {
    auto file = resolve_static_file(root, segments);
    if (!file) return std::nullopt;
    OpenFile f;
    f.path = *file;
    f.fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    f.size = static_cast<std::uint64_t>(st.st_size);
    if (content_type_for(f.path).starts_with("text/html")) {
        std::string page;
        std::array<char, copy_chunk> chunk{};
        for (;;) {
            const auto n = ::read(f.fd, chunk.data(), chunk.size());
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            page.append(chunk.data(), static_cast<std::size_t>(n));
        }
        f.html = std::move(page);
    }
    return f;
}

// Runs the job through the runner (inline without one); none when it never ran.
template <class T, class F>
asio::awaitable<std::optional<T>> run_blocking(const BlockingRunner& runner, F job) {
    if (!runner) co_return job();
    auto [tx, rx] = oneshot<T>::channel();
    auto sender = std::make_shared<typename oneshot<T>::Sender>(std::move(tx));
    std::function<void()> task = [sender, job = std::move(job)]() mutable { (void)sender->send(job()); };
    runner(std::move(task));
    sender.reset();
    co_return co_await rx.recv();
}

// Reads until a whole header block is buffered, within one limit for the whole block; a kept
// connection with nothing buffered must also begin its next request within the idle limit. None
// when the connection is over (answered 400 or 431, or closed silently).
asio::awaitable<std::optional<Request>> read_request(Connection& c) {
    const auto start = std::chrono::steady_clock::now();
    bool idle = c.kept_alive && c.buffer.empty();
    c.limit.arm(start + (idle ? std::min(c.context.limits.keep_alive_idle, c.context.limits.header_timeout)
                              : c.context.limits.header_timeout));
    std::array<char, read_chunk> chunk{};
    for (;;) {
        const HeadScan scan = scan_head(c.buffer);
        if (scan.kind == HeadScan::Kind::Complete) {
            c.limit.disarm();
            auto parsed = parse_request(std::string_view(c.buffer).substr(0, scan.length));
            if (!parsed) {
                co_await c.send_error(400);
                co_return std::nullopt;
            }
            c.buffer.erase(0, scan.length);
            co_return std::move(parsed).value();
        }
        if (scan.kind == HeadScan::Kind::TooLarge) {
            c.limit.disarm();
            co_await c.send_error(431);
            co_return std::nullopt;
        }
        auto [ec, n] = co_await c.socket->async_read_some(asio::buffer(chunk), net::use_tuple);
        if (ec || n == 0) {
            c.limit.disarm();
            boost::system::error_code ignored;
            c.socket->close(ignored);
            co_return std::nullopt;
        }
        c.buffer.append(chunk.data(), n);
        if (idle) {
            idle = false;
            c.limit.arm(start + c.context.limits.header_timeout);
        }
    }
}

// Answers a request for a static file; true when the response was written completely.
asio::awaitable<bool> serve_static(Connection& c, const Request& request) {
    const auto& root = c.context.web->web_root;
    if (!root) {
        co_await c.send_error(404);
        co_return false;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        const Headers allow{{"allow", "GET, HEAD"}};
        co_await c.send_error(405, allow);
        co_return false;
    }
    auto segments = decode_path_segments(request_path(request));
    if (!segments) {
        co_await c.send_error(404);
        co_return false;
    }
    auto job = [root = *root, segments = std::move(*segments)] { return open_static_file(root, segments); };
    auto opened = co_await run_blocking<std::optional<OpenFile>>(c.context.blocking, std::move(job));
    if (!opened || !*opened) {
        co_await c.send_error(404);
        co_return false;
    }
    OpenFile& file = **opened;
    const bool head_only = request.method == "HEAD";
    const std::string type(content_type_for(file.path));

    if (file.html) {
        std::optional<std::string> nonce = make_nonce();
        std::optional<std::string> placed;
        if (nonce && text::is_utf8(std::string_view(*file.html))) placed = inject_nonce(*file.html, *nonce);
        const std::string& body = placed ? *placed : *file.html;
        const Headers headers{{"content-type", type},
                              {"content-length", std::to_string(body.size())},
                              {"cache-control", "no-cache"}};
        std::string response = response_head(200, placed ? nonce : std::nullopt, headers);
        if (!head_only) response += body;
        co_return co_await c.write(response);
    }

    const Headers headers{{"content-type", type},
                          {"content-length", std::to_string(file.size)},
                          {"cache-control", "no-cache"}};
    const std::string head = response_head(200, std::nullopt, headers);
    if (!co_await c.write(head)) co_return false;
    if (head_only) co_return true;
    std::array<char, copy_chunk> chunk{};
    std::uint64_t sent = 0;
    while (sent < file.size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), file.size - sent));
        const auto n = ::pread(file.fd, chunk.data(), want, static_cast<off_t>(sent));
        if (n <= 0) co_return false;  // shrunk or failed: the announced length cannot be met
        if (!co_await c.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) co_return false;
        sent += static_cast<std::uint64_t>(n);
    }
    co_return true;
}

// "/vexo": checks the upgrade, answers 101 and hands the connection to a bridge whose pipe's
// other end goes to the engine once the client's first bytes have come.
asio::awaitable<void> upgrade_websocket(Connection& c, const Request& request) {
    if (!c.context.web->web) {
        co_await c.send_error(404);
        co_return;
    }
    const auto key = header_value(request, "sec-websocket-key");
    if (!key || !is_websocket_upgrade(request)) {
        co_await c.send_error(400);
        co_return;
    }
    const auto accept = websocket_accept(*key);
    if (!accept) {
        co_await c.send_error(400);
        co_return;
    }
    if (!upgrade_origin_allowed(request, machine_names())) {
        co_await c.send_error(403);
        co_return;
    }

    const Headers headers{{"connection", "Upgrade"},
                          {"upgrade", "websocket"},
                          {"sec-websocket-accept", *accept},
                          {"content-length", "0"}};
    const std::string head = response_head(101, std::nullopt, headers);
    if (!co_await c.write(head)) {
        boost::system::error_code ignored;
        c.socket->close(ignored);
        co_return;
    }
    std::vector<std::uint8_t> buffered(c.buffer.begin(), c.buffer.end());
    c.buffer.clear();
    net::IncomingConnection incoming;
    incoming.label = c.peer;
    incoming.carrier_place = c.place.ticket();
    // Once its first bytes have come the connection is its session's: the bridge hands it to the
    // engine, and its web place is kept for it, never taken over, until the engine takes the
    // session and gives the place back (the engine's places and their line govern it from then
    // on, and the bridge ends with the session).
    start_websocket_bridge(std::move(c.socket), std::move(buffered), std::move(c.place), c.context.limits,
                           std::move(incoming), c.context.inbox);
}

}  // namespace

asio::awaitable<void> handle_connection(std::shared_ptr<tcp::socket> socket, std::string peer, net::AdmissionGuard place,
                                        ServerContext context) {
    Connection c(std::move(socket), std::move(peer), std::move(place), std::move(context));
    for (;;) {
        auto request = co_await read_request(c);
        // A connection that had a request served ends blameless however it ends; one that never
        // sent a whole request (silent, or still sending when its time ran out) failed.
        if (!request) {
            c.place.release(c.kept_alive);
            co_return;
        }
        if (request_path(*request) == "/vexo") {
            co_await upgrade_websocket(c, *request);
            co_return;
        }
        const bool keep_alive = keep_alive_allowed(*request);
        const bool complete = co_await serve_static(c, *request);
        if (complete && keep_alive) {
            c.kept_alive = true;
            continue;
        }
        if (c.socket->is_open()) co_await c.close();
        c.place.release(true);
        co_return;
    }
}

net::WebHandler connection_handler(Limits limits, BlockingRunner blocking) {
    return [limits, blocking = std::move(blocking)](net::WebConnection c) {
        const auto ex = c.socket->get_executor();
        ServerContext context{std::move(c.web), std::move(c.inbox), limits, blocking};
        asio::co_spawn(ex, handle_connection(std::move(c.socket), std::move(c.peer), std::move(c.place), std::move(context)),
                       asio::detached);
    };
}

}  // namespace zanur::host::web
