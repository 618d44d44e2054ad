// What the rendezvous service is configured with (endpoints, enrolment texts, timings, shared
// TLS and enrolment objects) and what it publishes for the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "common/steady_time.hpp"
#include "rendezvous/api_client.hpp"

namespace zanur::rendezvous {

using std::chrono::milliseconds;

// The host's own IPv4 addresses, asked for by every connection request.
using LocalAddrSource = std::shared_ptr<const std::function<std::vector<boost::asio::ip::address_v4>()>>;

struct RendezvousConfig {
    std::string presence_url;
    std::string api_base;
    std::string platform;
    std::string label;
    std::string agent_version;
    std::vector<std::string> extra_caps;
    std::optional<std::string> observer;
    milliseconds enroll_retry_initial{2'000};
    milliseconds enroll_retry_max{120'000};
    milliseconds presence_watchdog{12'000};
    milliseconds grant_wait{15'000};
    milliseconds request_timing_a{3'000};
    milliseconds relay_challenge_limit{10'000};
    milliseconds relay_pairing_limit{30'000};
    milliseconds request_timing_b{1'200};
    milliseconds relay_udp_limit{5'000};
    TlsConfig presence_tls;
    TlsConfig relay_tls;
    std::shared_ptr<DeviceEnroller> enroller;
    TlsConfig api_tls;
    LocalAddrSource local_addrs;
    bool udp_paths = true;
    // The clock of the presence session's waits (enrolment retries, the watchdog, the
    // temporary code's life); tests give a manual one.
    std::shared_ptr<const SteadyTime> steady_time = system_steady_time();
};

// The host names of the built-in endpoints.
inline constexpr std::string_view default_presence_host = "presence.zanur.example";
inline constexpr std::string_view default_api_host = "api.zanur.example";
inline constexpr std::string_view agent_version = "1.0.41";

std::string default_presence_url();
std::string default_api_base();

// The built-in configuration: one TLS configuration shared by presence, relay, API and enroller.
RendezvousConfig default_config(std::string agent_version);

// The enroller over the service's API at `api_base`, 15 seconds for each exchange.
std::shared_ptr<DeviceEnroller> api_enroller(std::string api_base, TlsConfig tls);

// The UDP observer: the override as it is, else the presence host with port 3479.
std::string observer_addr(const RendezvousConfig& config);

// The address of the interface towards the default route; empty for loopback only or none.
std::vector<boost::asio::ip::address_v4> local_addr_probe();

enum class ServiceState : std::uint8_t { Stopped = 0, Connecting = 1, Online = 2, Problem = 3 };
enum class ServiceCommand : std::uint8_t { TempCodeOn = 0, TempCodeOff = 1 };

struct TempCodeStatus {
    std::string code;
    std::uint64_t expires_at = 0;  // Unix seconds
    bool operator==(const TempCodeStatus&) const = default;
};

// The status the presence session publishes for the window.
struct RendezvousStatus {
    std::optional<std::string> short_id;
    std::optional<EnrollError> enroll_error;
    std::optional<std::string> state_text;
    std::optional<TempCodeStatus> temp_code;
    bool enrolling = false;
    ServiceState state = ServiceState::Stopped;
    bool operator==(const RendezvousStatus&) const = default;
};

}  // namespace zanur::rendezvous
