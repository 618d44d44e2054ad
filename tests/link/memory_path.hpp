// Two QuicCores, a client and a server, joined in memory on a clock of their own: time moves
// from one event (a datagram's arrival, a timer) to the next, so what the connections do over
// seconds of a path takes no wall-clock time and no scheduler can stretch it.
#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link/quic_core.hpp"
#include "link/quic_options.hpp"
#include "link/tls_config.hpp"

namespace zanur::link::test {

// One datagram the server sent or received, at the path's time.
struct LoggedDatagram {
    Timestamp at = 0;
    std::size_t size = 0;
};

// A path with a fixed one-way delay. Either way can be cut (what is sent into a cut way is
// lost); while the way to the client is cut, the path can keep the server's latest datagram and
// deliver it when that way opens again, like a link whose buffer held one packet. The way from
// the server can also drop every `drop_every`-th datagram once the handshake is done, and it
// can have a bottleneck: a rate and a bounded queue in front of it, whose overflow is lost.
class MemoryPath {
public:
    struct Options {
        QuicOptions quic = quic_options(std::nullopt, false);
        std::shared_ptr<const TransportConfig> server_transport = nullptr;  // by default from `quic`
        std::shared_ptr<const TransportConfig> client_transport = nullptr;  // by default from `quic`
        std::size_t drop_every = std::numeric_limits<std::size_t>::max();
        // The client writes only when an endpoint driver would service it: a datagram arrived,
        // a timer of its own expired, or wake_client() was called.
        bool driven_client = false;
        std::chrono::nanoseconds delay = std::chrono::milliseconds(20);
        double rate_to_client = 0;          // bytes per second of the way to the client; 0: no limit
        std::uint64_t queue_to_client = 0;  // bytes its queue holds; 0: no limit
    };

    explicit MemoryPath(Options options) : options_(std::move(options)) {
        if (!options_.server_transport) options_.server_transport = transport_config(options_.quic);
        if (!options_.client_transport) options_.client_transport = transport_config(options_.quic);
        server_tls_ = TlsConfig::server(options_.quic).value();
        client_ = QuicCore::connect(TlsConfig::client(options_.quic).value(), options_.client_transport,
                                    client_address_, server_address_, std::string(link_server_name), secret_, now_)
                      .value();
    }

    // Runs until `done` holds or the clock passes `limit`; false on the limit.
    bool run_until(const std::function<bool()>& done, std::chrono::nanoseconds limit) {
        const Timestamp end = now_ + span(limit);
        while (!done()) {
            if (now_ > end) return false;
            step(std::numeric_limits<Timestamp>::max());
        }
        return true;
    }
    // Runs until the clock has moved on by `duration`.
    void run_for(std::chrono::nanoseconds duration) {
        const Timestamp end = now_ + span(duration);
        while (now_ < end) step(end);
    }
    bool handshake() {
        return run_until([&] { return server_ && server_->handshake_completed() && client_->handshake_completed(); },
                         std::chrono::seconds(5));
    }

    void set_paths(bool to_server, bool to_client) {
        to_server_ = to_server;
        to_client_ = to_client;
        if (to_client_ && held_) {
            put_on_wire(false, std::move(*held_));
            held_.reset();
        }
    }
    void set_cut(bool cut) { set_paths(!cut, !cut); }
    void hold_last_to_client(bool hold) { hold_last_ = hold; }

    Timestamp now() const { return now_; }
    QuicCore& client() { return *client_; }
    QuicCore* server() { return server_.get(); }
    void wake_client() { client_due_ = true; }
    // True when no datagram is on its way.
    bool quiet() const { return wire_.empty(); }
    std::size_t dropped() const { return dropped_; }
    // When each datagram to the client that found the bottleneck's queue full came.
    const std::vector<Timestamp>& queue_full() const { return queue_full_; }
    // What the server sent (whether or not the path carried it) and what reached it.
    const std::vector<LoggedDatagram>& server_sent() const { return server_sent_; }
    const std::vector<LoggedDatagram>& server_received() const { return server_received_; }

private:
    static Timestamp span(std::chrono::nanoseconds d) { return static_cast<Timestamp>(d.count()); }

    // Writes what is due, moves the clock to the next event (at most to `cap`) and handles it.
    void step(Timestamp cap) {
        if (!options_.driven_client || client_due_) write_client();
        client_due_ = false;
        if (server_)
            server_->write(now_, [&](const UdpEndpoint&, std::span<const std::uint8_t> d) { emit(false, d); }, 64);
        Timestamp next = std::min(cap, expiry(*client_));
        if (server_) next = std::min(next, expiry(*server_));
        if (!wire_.empty()) next = std::min(next, wire_.begin()->first);
        now_ = std::max(now_, next);
        while (!wire_.empty() && wire_.begin()->first <= now_) {
            auto [to_server, bytes] = std::move(wire_.begin()->second);
            wire_.erase(wire_.begin());
            deliver(to_server, bytes);
        }
        if (expiry(*client_) <= now_) {
            client_->handle_expiry(now_);
            client_due_ = true;
        }
        // The driver services the client before its reader sees what arrived.
        if (options_.driven_client && client_due_) {
            write_client();
            client_due_ = false;
        }
        if (server_ && expiry(*server_) <= now_) server_->handle_expiry(now_);
    }

    // When a core wants to be woken; never, once it has finished (a driver forgets it then).
    Timestamp expiry(const QuicCore& core) const {
        return core.finished(now_) ? std::numeric_limits<Timestamp>::max() : core.expiry();
    }

    void write_client() {
        client_->write(now_, [&](const UdpEndpoint&, std::span<const std::uint8_t> d) { emit(true, d); }, 64);
    }

    void emit(bool to_server, std::span<const std::uint8_t> datagram) {
        if (!to_server) {
            server_sent_.push_back({now_, datagram.size()});
            if (server_ && server_->handshake_completed() && ++from_server_ % options_.drop_every == 0) {
                ++dropped_;
                return;
            }
        }
        Bytes bytes(datagram.begin(), datagram.end());
        if (to_server ? to_server_ : to_client_) {
            put_on_wire(to_server, std::move(bytes));
        } else if (!to_server && hold_last_) {
            held_ = std::move(bytes);
        }
    }

    void put_on_wire(bool to_server, Bytes bytes) {
        Timestamp leaves = now_;
        if (!to_server && options_.rate_to_client > 0) {
            const Timestamp start = std::max(now_, link_free_at_);
            const double queued = static_cast<double>(start - now_) * options_.rate_to_client / 1e9;
            if (options_.queue_to_client > 0 &&
                queued + static_cast<double>(bytes.size()) > static_cast<double>(options_.queue_to_client)) {
                queue_full_.push_back(now_);
                return;
            }
            link_free_at_ = start + static_cast<Timestamp>(static_cast<double>(bytes.size()) * 1e9 / options_.rate_to_client);
            leaves = link_free_at_;
        }
        const Timestamp at = leaves + span(options_.delay) + sequence_++;
        wire_.emplace(at, std::make_pair(to_server, std::move(bytes)));
    }

    void deliver(bool to_server, const Bytes& datagram) {
        if (!to_server) {
            client_->receive(datagram, server_address_, now_);
            client_due_ = true;
            return;
        }
        if (!server_) {
            ngtcp2_pkt_hd header;
            if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
            server_ = QuicCore::accept(server_tls_, options_.server_transport, header, server_address_,
                                       client_address_, secret_, now_)
                          .value();
        }
        server_received_.push_back({now_, datagram.size()});
        server_->receive(datagram, client_address_, now_);
    }

    Options options_;
    bool client_due_ = true;
    const UdpEndpoint client_address_{boost::asio::ip::address_v4(0x0a000002), 40000};
    const UdpEndpoint server_address_{boost::asio::ip::address_v4(0x0a000001), 21118};
    const ResetSecret secret_{};
    std::shared_ptr<const TlsConfig> server_tls_;
    std::unique_ptr<QuicCore> client_;
    std::unique_ptr<QuicCore> server_;
    Timestamp now_ = now_timestamp();
    std::uint64_t sequence_ = 0;  // keeps datagrams sent at the same instant in order
    std::multimap<Timestamp, std::pair<bool, Bytes>> wire_;
    bool to_server_ = true;
    bool to_client_ = true;
    bool hold_last_ = false;
    std::optional<Bytes> held_;
    std::size_t from_server_ = 0;
    std::size_t dropped_ = 0;
    Timestamp link_free_at_ = 0;  // when the bottleneck has sent what it holds
    std::vector<Timestamp> queue_full_;
    std::vector<LoggedDatagram> server_sent_;
    std::vector<LoggedDatagram> server_received_;
};

}  // namespace zanur::link::test
