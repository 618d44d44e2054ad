#include "host/net/link_client_support.hpp"

#include <stdexcept>

#include "fixtures/eventually.hpp"
#include "host/engine_fixture.hpp"
#include "link/asio_udp_socket.hpp"

namespace zanur::test {

using namespace std::chrono_literals;
namespace asio = boost::asio;

QuicDial::QuicDial(std::uint16_t port, const asio::ip::address_v4& source) {
    const auto ex = runtime.context().get_executor();
    auto socket = link::AsioUdpSocket::bind(ex, link::UdpEndpoint(source, 0));
    if (!socket) throw std::runtime_error(socket.error());
    auto made = link::QuicEndpoint::make(ex, *socket, false, link::quic_options(std::nullopt, false));
    if (!made) throw std::runtime_error(made.error());
    endpoint = std::move(made).value();
    const link::UdpEndpoint target(asio::ip::address_v4::loopback(), port);
    auto connect = [this, target]() -> asio::awaitable<Result<std::shared_ptr<link::QuicConnection>, link::LinkError>> {
        co_return co_await endpoint->connect(target, std::string(link::link_server_name));
    };
    auto r = await_on(runtime, connect, 20s);
    if (!r) throw std::runtime_error(std::string(display_text(r.error())));
    connection = *r;
}

LinkClient::LinkClient(std::uint16_t port, const asio::ip::address_v4& source)
    : QuicDial(port, source), link(link::open_link(connection)) {}

bool LinkClient::acknowledged() const {
    return eventually([&] { return connection->delivery().complete; });
}

bool LinkClient::send(std::uint8_t channel, std::string text, bool opens) {
    if (opens) text.insert(text.begin(), static_cast<char>(channel));
    auto bytes = std::make_shared<const link::Bytes>(text.begin(), text.end());
    auto write = [this, channel, bytes]() -> asio::awaitable<bool> {
        co_return (co_await link::send_kind(*link, channel, bytes)).ok();
    };
    return await_on(runtime, write, 20s) && acknowledged();
}

bool LinkClient::finish(std::uint8_t channel) {
    auto end = [this, channel]() -> asio::awaitable<bool> { co_return (co_await link::finish_kind(*link, channel)).ok(); };
    return await_on(runtime, end, 20s) && acknowledged();
}

RoutingHeld::RoutingHeld(link::QuicLink& link, std::uint8_t channel) {
    thread_ = std::thread([this, &link, channel] {
        link.set_consumer(channel, [this](link::RecvItem) {
            std::unique_lock g(mutex_);
            holding_ = true;
            changed_.notify_all();
            changed_.wait(g, [&] { return released_; });
        });
    });
    std::unique_lock g(mutex_);
    held_ = changed_.wait_for(g, 20s, [&] { return holding_; });
}

RoutingHeld::~RoutingHeld() {
    release();
    thread_.join();
}

void RoutingHeld::release() {
    std::lock_guard g(mutex_);
    released_ = true;
    changed_.notify_all();
}

}  // namespace zanur::test
