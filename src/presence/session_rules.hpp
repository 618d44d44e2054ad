// Rules of one presence session that the presence client applies: the ping period, the host's
// estimate of the service clock, and the capability words of hello.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zanur::presence {

inline constexpr std::uint32_t default_ping_period_s = 25;

// The welcome's "ping_interval" when it lies from 5 to 300 seconds, otherwise 25.
std::uint32_t ping_period_seconds(std::uint32_t ping_interval);

// The service clock: the welcome's "server_time" plus the whole seconds of `elapsed_ms` on the
// host's monotonic clock since that welcome (a negative elapsed counts as 0), saturated.
std::uint64_t service_clock_seconds(std::uint64_t server_time, std::int64_t elapsed_ms);

// The same clock in milliseconds, for comparing with "punch_at_ms"; saturated.
std::uint64_t service_clock_ms(std::uint64_t server_time, std::int64_t elapsed_ms);

// "relay-tcp", plus "quic" and "relay-udp" when the UDP paths are on, plus `extra`; sorted by
// bytes with repeats removed.
std::vector<std::string> hello_caps(bool udp_paths, std::span<const std::string> extra);

}  // namespace zanur::presence
