// The observed-address probe: a fresh UDP socket asks the rendezvous service's observer under
// which public address its requests arrive, and the socket is handed back with that address so
// that the caller keeps using exactly the mapping that was observed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/wake_handle.hpp"
#include "link/nat/punch_packet.hpp"

namespace zanur::link::nat {

struct ObservedSocket {
    UdpEndpoint observed;  // IPv4, port not 0
    std::shared_ptr<boost::asio::ip::udp::socket> socket;
    std::uint16_t local_port = 0;
};

// Tells probes waiting for a reply to give up (the caller has the answer it needed).
class ProbeStop {
public:
    void stop();
    bool stopped() const;
    // `handle` is notified by stop(); at once when already stopped.
    void watch(const WakeHandle& handle);

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::vector<WakeHandle> watchers_;
};

enum class ObserveWait { answered, deadline, receive_error, stopped };
struct ObserveOutcome {
    ObserveWait how = ObserveWait::deadline;
    std::optional<UdpEndpoint> address;
};

// Waits on `socket` for the reply of `observer` to the request with `token`, until `deadline`
// (none: no limit). Datagrams from other sources, and ICMP refusals, are skipped.
boost::asio::awaitable<ObserveOutcome> await_observed(boost::asio::ip::udp::socket& socket, const UdpEndpoint& observer,
                                                      const ObserveToken& token,
                                                      std::optional<std::chrono::steady_clock::time_point> deadline,
                                                      const std::shared_ptr<ProbeStop>& stop = nullptr);

// One probe: binds 0.0.0.0:0, sends the 96-byte request once per try and waits `try_wait` for
// the reply each time. Nothing on any failure, without a message; the socket is then closed.
boost::asio::awaitable<std::optional<ObservedSocket>> observe_task(std::chrono::nanoseconds try_wait, std::uint32_t tries,
                                                                   std::optional<UdpEndpoint> observer,
                                                                   std::shared_ptr<ProbeStop> stop = nullptr);

// `count` probes at once against the same observer; the first that succeeds is kept and the
// others are stopped (their sockets closed).
boost::asio::awaitable<std::optional<ObservedSocket>> observe_first(unsigned count, std::chrono::nanoseconds try_wait,
                                                                    std::uint32_t tries,
                                                                    std::optional<UdpEndpoint> observer);

}  // namespace zanur::link::nat
