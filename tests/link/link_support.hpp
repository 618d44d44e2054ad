// Helpers of the link tests: running coroutines on the host runtime with a time bound, an
// event sink that records what a LinkConnection reports, and a loopback pair of endpoints.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/runtime.hpp"
#include "link/link_connection.hpp"
#include "link/quic_endpoint.hpp"

namespace zanur::link::test {

using Event = std::vector<std::uint8_t>;

// Runs the coroutine function on the runtime and returns its value, or throws after `limit`.
template <class F>
auto run(Runtime& rt, F fn, std::chrono::seconds limit = std::chrono::seconds(30)) {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto body = [fn = std::move(fn), promise]() mutable -> boost::asio::awaitable<void> {
        promise->set_value(co_await fn());
    };
    boost::asio::co_spawn(rt.context(), std::move(body), boost::asio::detached);
    if (future.wait_for(limit) != std::future_status::ready)
        throw std::runtime_error("coroutine did not finish in time");
    return future.get();
}

class RecordingSink final : public LinkEventSink {
public:
    void on_event(std::vector<std::uint8_t> message) override;
    std::vector<Event> events() const;
    // Waits until `done` holds for the events so far; false after `limit`.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The payload bytes of every data event of `channel`, in order.
    std::string data_of(std::uint8_t channel) const;
    bool has(const Event& e) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

Event bytes(std::initializer_list<int> list);
// The payload bytes of every data event of `channel` in `events`, in order.
std::string data_in(const std::vector<Event>& events, std::uint8_t channel);
SharedBytes shared_text(const std::string& text);

// Transport settings for tests, from the link's own, with changes.
std::shared_ptr<TransportConfig> test_transport();

// A server endpoint and a client endpoint on loopback, and a connection between them.
struct LoopbackPair {
    explicit LoopbackPair(std::shared_ptr<const TransportConfig> server_transport = nullptr,
                          std::shared_ptr<const TransportConfig> client_transport = nullptr);
    UdpEndpoint server_address() const;

    Runtime rt;
    std::optional<QuicEndpoint> server;
    std::optional<QuicEndpoint> client;
    std::shared_ptr<QuicConnection> server_conn;
    std::shared_ptr<QuicConnection> client_conn;
};

}  // namespace zanur::link::test
