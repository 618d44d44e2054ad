// The TCP side of every outgoing connection: resolution (an IP literal is used as it is),
// then the addresses in the resolver's order until one accepts; and the limit over a whole
// exchange, which closes whatever is half-open when it passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/result.hpp"

namespace zanur::net_client {

struct ConnectFailure {
    boost::system::error_code ec;  // of the last attempt, or of the resolution
    bool no_address = false;       // the resolver answered with no address at all
};

// Connects `socket` (closed on entry) to the first address of `host` that accepts.
// The error code is empty on success.
boost::asio::awaitable<ConnectFailure> connect_tcp(boost::asio::ip::tcp::resolver& resolver,
                                                   boost::asio::ip::tcp::socket& socket, std::string_view host,
                                                   std::uint16_t port);

// The two halves of connect_tcp, for a caller that limits and reports them apart.
// The addresses of `host`: an IP literal as it is, else the resolver's answer in its order.
boost::asio::awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>, ConnectFailure>> resolve_host(
    boost::asio::ip::tcp::resolver& resolver, std::string_view host, std::uint16_t port);
// Connects `socket` to the first of `endpoints` that accepts; stops at the first failure that
// comes from the socket being closed (the caller's limit passed).
boost::asio::awaitable<ConnectFailure> connect_first(boost::asio::ip::tcp::socket& socket,
                                                     const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

// The short English text of an I/O failure's kind ("connection refused", "timed out",
// "unexpected end of file", "invalid input parameter", … else "uncategorized error").
std::string io_category_text(const boost::system::error_code& ec);

// Runs `on_expiry` once when `limit` passes before `disarm`; both on the caller's executor,
// so the callback never runs beside the code it interrupts.
class Deadline {
public:
    Deadline(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::duration limit,
             std::function<void()> on_expiry);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool expired() const { return state_->expired; }
    void disarm();

private:
    struct State {
        explicit State(const boost::asio::any_io_executor& e) : timer(e) {}
        boost::asio::steady_timer timer;
        std::function<void()> on_expiry;
        bool expired = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace zanur::net_client
