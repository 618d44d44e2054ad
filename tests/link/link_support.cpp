#include "link/link_support.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include "link/asio_udp_socket.hpp"

namespace zanur::link::test {

void RecordingSink::on_event(std::vector<std::uint8_t> message) {
    {
        std::lock_guard g(mutex_);
        events_.push_back(std::move(message));
    }
    cv_.notify_all();
}

std::vector<Event> RecordingSink::events() const {
    std::lock_guard g(mutex_);
    return events_;
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                             std::chrono::milliseconds limit) const {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, limit, [&] { return done(events_); });
}

std::string RecordingSink::data_of(std::uint8_t channel) const {
    std::lock_guard g(mutex_);
    return data_in(events_, channel);
}

std::string data_in(const std::vector<Event>& events, std::uint8_t channel) {
    std::string out;
    for (const auto& e : events)
        if (e.size() >= 2 && e[0] == event_kind::data && e[1] == channel) out.append(e.begin() + 2, e.end());
    return out;
}

bool RecordingSink::has(const Event& e) const {
    std::lock_guard g(mutex_);
    return std::find(events_.begin(), events_.end(), e) != events_.end();
}

Event bytes(std::initializer_list<int> list) {
    Event e;
    for (int v : list) e.push_back(static_cast<std::uint8_t>(v));
    return e;
}

SharedBytes shared_text(const std::string& text) { return std::make_shared<const Bytes>(text.begin(), text.end()); }

std::shared_ptr<TransportConfig> test_transport() {
    return std::make_shared<TransportConfig>(*transport_config(quic_options(std::nullopt, false)));
}

LoopbackPair::LoopbackPair(std::shared_ptr<const TransportConfig> server_transport,
                           std::shared_ptr<const TransportConfig> client_transport) {
    const auto options = quic_options(std::nullopt, false);
    const UdpEndpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    auto s = QuicEndpoint::bind_server(rt.context().get_executor(), loopback, options, server_transport);
    if (!s) throw std::runtime_error(s.error());
    server = std::move(s).value();
    auto socket = AsioUdpSocket::bind(rt.context().get_executor(), loopback);
    if (!socket) throw std::runtime_error(socket.error());
    auto c = QuicEndpoint::make(rt.context().get_executor(), *socket, false, options, client_transport);
    if (!c) throw std::runtime_error(c.error());
    client = std::move(c).value();
    const UdpEndpoint target = server_address();
    auto connected = run(rt, [this, target]() -> boost::asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> {
        co_return co_await client->connect(target, std::string(link_server_name));
    });
    if (!connected) throw std::runtime_error(display_text(connected.error()));
    client_conn = *connected;
    auto accepted = run(rt, [this]() -> boost::asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> {
        co_return co_await server->accept();
    });
    if (!accepted) throw std::runtime_error("no connection accepted");
    server_conn = *accepted;
}

UdpEndpoint LoopbackPair::server_address() const {
    auto a = server->local_address();
    return a ? *a : UdpEndpoint{};
}

}  // namespace zanur::link::test
