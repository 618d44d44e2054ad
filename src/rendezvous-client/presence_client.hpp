// The presence client: one detached task that keeps the device registered with the service's
// presence endpoint (welcome, signed hello, presence, pings), turns received messages into
// events and the host's commands into messages, and reconnects with a jittered back-off.
// The host reaches it only through its two bounded channels.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/mpsc.hpp"
#include "common/steady_time.hpp"
#include "net-client/tls_client.hpp"
#include "presence/messages.hpp"
#include "rendezvous-client/presence_events.hpp"

namespace zanur::rendezvous_client {

// Whole seconds since the Unix epoch (0 before it).
using WallClock = std::shared_ptr<const std::function<std::uint64_t()>>;
WallClock system_wall_clock();

struct PresenceClientConfig {
    std::string presence_url;
    std::string device_id;
    std::vector<std::string> caps;
    std::vector<Addr> addrs;
    WallClock wall_clock;
    net_client::TlsConfig tls;
    presence::Bytes32 device_seed{};  // the device key pair is derived from it
};

// Overrides of the service's ping interval and of the idle timeout (three ping intervals), and
// the protocol's fixed waits, shortened by tests. The task runs on `time` (handshake wait,
// pings, idle time-out, clock checks, back-off); only the limit of opening the connection runs
// on the system clock.
struct PresenceTiming {
    std::optional<std::chrono::milliseconds> ping_interval;
    std::optional<std::chrono::milliseconds> idle_timeout;
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::milliseconds handshake_wait{10'000};
    std::chrono::milliseconds clock_check{5'000};
    std::chrono::milliseconds backoff_unit{1'000};  // the first back-off delay; the cap is 60 of them
    std::shared_ptr<const SteadyTime> time = system_steady_time();
};

inline constexpr std::size_t presence_channel_places = 32;

struct PresenceClientHandle {
    mpsc<PresenceCommand>::Sender commands;
    mpsc<PresenceEvent>::Receiver events;
};

// Starts the task on `executor` (on a strand of its own) and returns at once; it connects at once.
PresenceClientHandle start_presence_client(const boost::asio::any_io_executor& executor, PresenceClientConfig config,
                                           PresenceTiming timing = {});

// Waits for a free place and queues the command; false when the task is gone.
boost::asio::awaitable<bool> send_command(const mpsc<PresenceCommand>::Sender& client, PresenceCommand command);

// The ping interval a welcome announces: 5 to 300 seconds as given, anything else 25.
std::chrono::seconds ping_interval_from_welcome(std::uint32_t announced);

// A service's retry hint in seconds as a wait, at most 10^9 seconds.
std::chrono::milliseconds retry_after_wait(std::uint64_t retry_after_s);

// One back-off wait: the delay times 0.8 to 1.2 by the 16 random bits, at least the pending
// retry-after.
std::chrono::milliseconds backoff_wait(std::chrono::milliseconds delay, std::uint16_t random_bits,
                                       std::optional<std::uint64_t> retry_after_s);
// The delay after a wait: doubled, within 1 and 60 units.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds delay, std::chrono::milliseconds unit);

}  // namespace zanur::rendezvous_client
