// Test helpers for the host engine: platforms over the simulated desktop, awaiting a runtime
// coroutine from the test thread with a bound, reading the process's thread names, and
// plain TCP clients.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "fixtures/eventually.hpp"
#include "fixtures/threads.hpp"
#include "host/engine/engine.hpp"

namespace zanur::test {

// A platform over a fresh simulated desktop, listening on a port the system picks.
host::engine::HostPlatform sim_platform();

// What an X11 test platform offers beyond capture, input and permissions.
struct X11Extras {
    bool cursor = false;
    bool clipboard = false;
};

// A platform over the X server `display`, listening on a port the system picks.
host::engine::HostPlatform x11_platform(const std::string& display, X11Extras extras = {});

// A configuration that starts quickly: a cheap verifier and no encoder probe.
host::context::EngineConfig fast_config();

// Starts the engine on `runtime` with `loop` (none: its own command loop) and returns its
// handle; throws with the engine's text when it does not start within 20 s. A configuration
// without a host identity gets a fresh one, so that controllers can complete the handshake.
host::engine::Started start_engine(Runtime& runtime, host::context::EngineConfig config, host::engine::HostPlatform platform,
                             host::engine::CommandLoop loop = {});

// A command loop whose attach decisions are always yes, every right granted to the session;
// every other record goes to the engine's own handling.
host::engine::CommandLoop accepting_loop();

// The command line of the independent Python controller (Debian's interpreter, which has the
// image decoders) reaching a host on 127.0.0.1:`port` with `password`, then `extra`.
std::vector<std::string> controller_command(std::uint16_t port, const std::string& password,
                                            std::vector<std::string> extra = {});

// Runs the coroutine made by `fn` on the runtime and waits for its value (bounded).
template <class F>
auto await_on(Runtime& runtime, F fn, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    using R = typename decltype(fn())::value_type;
    // Wrapped in an optional: the future needs a value it can make before the coroutine ends.
    auto f = boost::asio::co_spawn(
        runtime.context().get_executor(),
        [fn = std::move(fn)]() mutable -> boost::asio::awaitable<std::optional<R>> { co_return co_await fn(); },
        boost::asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) throw std::runtime_error("runtime task did not finish in time");
    return std::move(*f.get());
}


// The password of the first PasswordChanged event (the events before it are dropped), or an
// empty text when the channel closes first.
std::string first_password(Runtime& runtime, host::core::EventReceiver& events);

// What a person who lets everyone in does with an event of the host: an access request is
// accepted with all rights, at once, or once the accept delay is over when the engine says it is
// too early. True when the event was one of those.
boost::asio::awaitable<bool> accept_when_asked(const host::core::HostEvent& e, host::core::CommandSender& commands);

// A stand-in for the person at the host: lets every access request in with all rights (after the
// accept delay when the engine says it is too early) and fulfils `started`, when given, once a
// session started. With `sessions` it also lets further controllers join a running session as
// viewers and counts every session that starts, joined ones included. Ends when the engine's
// event channel closes. Spawn it on the runtime.
boost::asio::awaitable<void> accepting_shell(host::core::EventReceiver events, host::core::CommandSender commands,
                                             std::shared_ptr<std::promise<void>> started = nullptr,
                                             std::shared_ptr<std::atomic<int>> sessions = nullptr);

// An engine over the X server `display` whose access requests are all accepted by
// `accepting_shell`: approval required, no accept delay, and images held back until the
// controller asks for them (a busy machine can delay its request past the usual wait). With
// `encoders` the host probes them at start and offers video.
struct AcceptingX11Host {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::string password;
    std::future<void> session_started;
    std::shared_ptr<std::atomic<int>> sessions = std::make_shared<std::atomic<int>>(0);

    explicit AcceptingX11Host(const std::string& display,
                              std::shared_ptr<host::video::EncoderFactory> encoders = nullptr);
    ~AcceptingX11Host();
    std::uint16_t port() const { return *started->handle.direct_port; }
};

// The next host event, or none when the channel closed.
std::optional<host::core::HostEvent> next_event(Runtime& runtime, host::core::EventReceiver& events);

// The next connection that reaches the inbox (bounded wait).
std::optional<host::net::IncomingConnection> next_connection(Runtime& runtime, host::net::InboxReceiver& inbox);


// A blocking client socket whose reads give up after `read_limit`, so that no test can hang.
boost::asio::ip::tcp::socket connect_to(boost::asio::io_context& ctx, std::uint16_t port,
                                        std::chrono::milliseconds read_limit = std::chrono::seconds(5));

// The same from `source`, another loopback address (all of 127/8 is loopback on Linux), so that
// the host sees a peer of its own.
boost::asio::ip::tcp::socket connect_from(boost::asio::io_context& ctx, const boost::asio::ip::address_v4& source,
                                          std::uint16_t port,
                                          std::chrono::milliseconds read_limit = std::chrono::seconds(5));

// A WebSocket client of "/vexo" from `source`, past its upgrade: the upgrade asked for and the
// answer's head read, which `*answer` receives ("HTTP/1.1 101 ..." when the server took it).
boost::asio::ip::tcp::socket websocket_from(boost::asio::io_context& ctx, const boost::asio::ip::address_v4& source,
                                            std::uint16_t port, std::string* answer);

// True when the server closed the connection (a read sees the end of the stream).
bool sees_close(boost::asio::ip::tcp::socket& socket);

}  // namespace zanur::test
