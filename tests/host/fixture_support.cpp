#include "host/engine_fixture.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/engine/command_loop.hpp"
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "vexo/channel/identity.hpp"

namespace zanur::test {

namespace {

// What every test platform shares: a loopback listener on a port the system picks, the system
// clock and randomness, and the backend's capturer, injector and permission probe.
host::engine::HostPlatform platform_of(platform::Backend& b) {
    host::engine::HostPlatform p;
    host::net::ListenSettings listen;
    listen.port = 0;
    listen.loopback_only = true;
    p.listen = listen;
    p.capturer = b.new_capturer();
    p.input = b.new_injector();
    p.permissions = b.new_permission_probe();
    p.clock = std::make_shared<SystemClock>();
    p.random = std::make_unique<OsRandom>();
    return p;
}

}  // namespace

host::engine::HostPlatform sim_platform() {
    auto backend = sim::open_sim_backend();
    auto p = platform_of(*backend);
    p.cursor_source = backend->new_cursor_source();
    return p;
}

host::engine::HostPlatform x11_platform(const std::string& display, X11Extras extras) {
    platform::BackendOptions options;
    options.display = display;
    auto backend = platform::open_backend(options);
    if (!backend) throw std::runtime_error("no X11 backend");
    auto p = platform_of(*backend.value());
    if (extras.cursor) p.cursor_source = backend.value()->new_cursor_source();
    if (extras.clipboard) p.clipboard = backend.value()->new_clipboard();
    return p;
}

host::context::EngineConfig fast_config() {
    host::context::EngineConfig c;
    c.pbkdf2_iterations = 1000;
    c.probe_encoders = false;
    return c;
}

std::optional<host::core::HostEvent> next_event(Runtime& runtime, host::core::EventReceiver& events) {
    return await_on(runtime, [&]() -> boost::asio::awaitable<std::optional<host::core::HostEvent>> {
        co_return co_await events.recv();
    });
}

host::engine::CommandLoop accepting_loop() {
    return [](host::engine::CommandLoopParts parts) -> boost::asio::awaitable<void> {
        auto handlers = host::engine::default_handlers();
        handlers.peer_record = [](host::engine::EngineState& s, host::core::PeerToEngine r, host::engine::Instant now) {
            if (auto* a = std::get_if<host::core::peer_record::Attach>(&r)) {
                s.publishers.access_view.send(host::context::AccessView{access::PermissionSet::all(), false, false});
                (void)a->request.reply.send(host::core::attach_accepted);
                return;
            }
            host::engine::handle_peer_record(s, std::move(r), now);
        };
        co_await host::engine::run_command_loop(std::move(parts), std::move(handlers));
    };
}

host::engine::Started start_engine(Runtime& runtime, host::context::EngineConfig config, host::engine::HostPlatform platform,
                             host::engine::CommandLoop loop) {
    if (!config.identity) {
        OsRandom random;
        config.identity =
            std::make_shared<const vexo::channel::HostIdentity>(vexo::channel::generate_host_identity(random).value());
    }
    auto r = await_on(
        runtime,
        [&]() { return host::engine::run(std::move(config), std::move(platform), runtime, std::move(loop)); },
        std::chrono::seconds(20));
    if (!r) throw std::runtime_error(r.error().text);
    return std::move(r).value();
}

std::vector<std::string> controller_command(std::uint16_t port, const std::string& password,
                                            std::vector<std::string> extra) {
    std::vector<std::string> argv{"/usr/bin/python3", ZANUR_SOURCE_DIR "/tests/peers/vexo_controller.py",
                                  "--connect", "127.0.0.1:" + std::to_string(port), "--password", password};
    argv.insert(argv.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    return argv;
}

std::string first_password(Runtime& runtime, host::core::EventReceiver& events) {
    while (auto e = next_event(runtime, events))
        if (auto* p = std::get_if<host::core::event::PasswordChanged>(&*e)) return std::string(p->password.view());
    return {};
}

std::optional<host::net::IncomingConnection> next_connection(Runtime& runtime, host::net::InboxReceiver& inbox) {
    return await_on(runtime, [&]() -> boost::asio::awaitable<std::optional<host::net::IncomingConnection>> {
        co_return co_await inbox.recv();
    });
}

boost::asio::ip::tcp::socket connect_to(boost::asio::io_context& ctx, std::uint16_t port,
                                        std::chrono::milliseconds read_limit) {
    return connect_from(ctx, boost::asio::ip::address_v4::loopback(), port, read_limit);
}

boost::asio::ip::tcp::socket connect_from(boost::asio::io_context& ctx, const boost::asio::ip::address_v4& source,
                                          std::uint16_t port, std::chrono::milliseconds read_limit) {
    boost::asio::ip::tcp::socket s(ctx);
    s.open(boost::asio::ip::tcp::v4());
    s.bind({source, 0});
    s.connect({boost::asio::ip::address_v4::loopback(), port});
    timeval tv{};
    tv.tv_sec = read_limit.count() / 1000;
    tv.tv_usec = (read_limit.count() % 1000) * 1000;
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

boost::asio::ip::tcp::socket websocket_from(boost::asio::io_context& ctx, const boost::asio::ip::address_v4& source,
                                            std::uint16_t port, std::string* answer) {
    auto s = connect_from(ctx, source, port);
    boost::asio::write(s, boost::asio::buffer(std::string(
                              "GET /vexo HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
                              "sec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
    answer->clear();
    char byte = 0;
    while (!answer->ends_with("\r\n\r\n") && ::recv(s.native_handle(), &byte, 1, 0) == 1) answer->push_back(byte);
    return s;
}

bool sees_close(boost::asio::ip::tcp::socket& socket) {
    // A plain recv, so that the socket's receive time limit applies (Asio's own blocking read
    // would wait again after it).
    std::uint8_t b;
    const auto n = ::recv(socket.native_handle(), &b, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

boost::asio::awaitable<bool> accept_when_asked(const host::core::HostEvent& e, host::core::CommandSender& commands) {
    namespace ev = host::core::event;
    const auto accept = [&] {
        (void)host::core::send_command(commands, host::core::command::Accept{access::PermissionSet::all()});
    };
    if (std::holds_alternative<ev::AccessRequest>(e)) {
        accept();
        co_return true;
    }
    const auto* early = std::get_if<ev::AcceptTooEarly>(&e);
    if (!early) co_return false;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, early->remaining);
    co_await timer.async_wait(boost::asio::use_awaitable);
    accept();
    co_return true;
}

boost::asio::awaitable<void> accepting_shell(host::core::EventReceiver events, host::core::CommandSender commands,
                                             std::shared_ptr<std::promise<void>> started,
                                             std::shared_ptr<std::atomic<int>> sessions) {
    namespace ev = host::core::event;
    for (;;) {
        auto e = co_await events.recv();
        if (!e) co_return;
        if (co_await accept_when_asked(*e, commands)) continue;
        if (std::holds_alternative<ev::SessionStarted>(*e)) {
            if (sessions) ++*sessions;
            if (started) started->set_value();
            started = nullptr;
        } else if (std::holds_alternative<ev::JoinRequest>(*e) && sessions) {
            (void)host::core::send_command(commands, host::core::command::AnswerJoin{host::core::JoinDecision::View});
            ++*sessions;
        }
    }
}

AcceptingX11Host::AcceptingX11Host(const std::string& display, std::shared_ptr<host::video::EncoderFactory> encoders) {
    using namespace std::chrono_literals;
    auto config = fast_config();
    config.access.require_approval = true;
    config.access.accept_delay = 0ms;
    config.image_start_delay = 60s;
    auto platform = x11_platform(display);
    if (encoders) {
        config.probe_encoders = true;
        platform.encoders = std::move(encoders);
    }
    started.emplace(start_engine(rt, std::move(config), std::move(platform)));
    password = first_password(rt, started->handle.events);
    auto promise = std::make_shared<std::promise<void>>();
    session_started = promise->get_future();
    boost::asio::co_spawn(rt.context(),
                          accepting_shell(std::move(started->handle.events), started->handle.commands, promise, sessions),
                          boost::asio::detached);
}

AcceptingX11Host::~AcceptingX11Host() {
    if (started) (void)host::engine::api::shutdown(std::move(started->handle), std::chrono::seconds(5));
}

}  // namespace zanur::test
