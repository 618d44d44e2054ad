#include "host/web/web_server_support.hpp"

#include <fstream>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "fixtures/eventually.hpp"
#include "host/session/session_io.hpp"

namespace zanur::test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

asio::awaitable<void> echo(std::unique_ptr<host::net::ByteTransport> t, WebServer* server) {
    std::vector<std::uint8_t> buf(65'536);
    const std::string big = "BIG!", bye = "BYE!";
    for (;;) {
        auto r = co_await t->read_some(buf);
        if (!r || *r == 0) {
            ++server->engine_saw_end;
            co_return;
        }
        const std::string_view got(reinterpret_cast<const char*>(buf.data()), *r);
        if (got == bye) {
            (void)co_await t->shutdown();
            co_return;  // dropping the transport ends the engine's side
        }
        if (got == big) {
            std::vector<std::uint8_t> large(65'537);
            for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 251);
            if (!co_await host::session::write_all(*t, large)) co_return;
            continue;
        }
        if (!co_await host::session::write_all(*t, std::span(buf.data(), *r))) co_return;
    }
}

asio::awaitable<void> engine(host::net::InboxReceiver inbox, WebServer* server, EngineRole role) {
    const auto ex = co_await asio::this_coro::executor;
    while (auto c = co_await inbox.recv()) {
        ++server->engine_connections;
        if (role == EngineRole::Hold) {
            std::lock_guard lock(server->held_mutex);
            server->held.push_back(std::move(c->transport));
            continue;
        }
        asio::co_spawn(asio::make_strand(ex), echo(std::move(c->transport), server), asio::detached);
    }
}

}  // namespace

WebServer::WebServer(fs::path root, host::web::Limits limits, EngineRole role) {
    host::net::ListenSettings s;
    s.port = 0;
    s.loopback_only = true;
    s.web_root = std::move(root);
    s.web_handler = host::web::connection_handler(limits, {});
    auto [tx, rx] = mpsc<host::net::IncomingConnection>::unbounded();
    auto r = host::net::start(runtime.context().get_executor(), std::move(s), std::move(tx));
    if (!r) throw std::runtime_error(r.error().text);
    status = std::move(r).value();
    asio::co_spawn(asio::make_strand(runtime.context()), engine(std::move(rx), this, role), asio::detached);
}

host::net::ByteTransport* WebServer::held_transport(std::size_t index, std::chrono::milliseconds within) {
    host::net::ByteTransport* transport = nullptr;
    (void)eventually(
        [&] {
            std::lock_guard lock(held_mutex);
            if (held.size() > index) transport = held[index].get();
            return transport != nullptr;
        },
        within);
    return transport;
}

WebServer::~WebServer() {
    status.task.abort();
    runtime.stop();
}

void fill_web_root(const TempFolder& f) {
    f.write("root/index.html",
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>start</title>\n"
            "<link rel=\"stylesheet\" href=\"style.css\">\n"
            "<script src=\"flutter_bootstrap.js\" defer></script>\n"
            "</head><body><p id=\"state\">loading</p></body></html>\n");
    // Opens the WebSocket on the page's own origin, sends three bytes and waits for the echo.
    f.write("root/flutter_bootstrap.js",
            "const state = document.getElementById('state');\n"
            "state.textContent = 'script-ran';\n"
            "const ws = new WebSocket('ws://' + location.host + '/vexo');\n"
            "ws.binaryType = 'arraybuffer';\n"
            "ws.onopen = () => { state.textContent = 'ws-open'; ws.send(new Uint8Array([0, 1, 2, 250])); };\n"
            "ws.onmessage = (e) => { const b = new Uint8Array(e.data);\n"
            "  state.textContent = (b.length === 4 && b[3] === 250) ? 'echo-ok' : 'echo-wrong'; };\n"
            "ws.onerror = () => { state.textContent = 'ws-error'; };\n");
    f.write("root/style.css", "body { color: #123456; }\n");
    f.write("root/.hidden", "secret");
    f.write("root/docs/index.html", "<p>docs</p>");
    f.write("root/big.bin", std::string(100'000, 'b'));
    f.write("outside.txt", "outside");
    fs::create_symlink(f / "outside.txt", f / "root" / "link.txt");
}

std::string read_until_closed(asio::ip::tcp::socket& socket) {
    std::string got;
    std::array<char, 4096> buf{};
    for (;;) {
        const auto n = ::recv(socket.native_handle(), buf.data(), buf.size(), 0);
        if (n <= 0) return got;
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
}

std::string client_frame(std::uint8_t opcode, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return f;
}

std::string peers_dir() { return std::string(ZANUR_SOURCE_DIR) + "/tests/peers"; }

}  // namespace zanur::test
