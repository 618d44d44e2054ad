#include "presence/session_rules.hpp"

#include <algorithm>
#include <limits>

namespace zanur::presence {

std::uint32_t ping_period_seconds(std::uint32_t ping_interval) {
    return ping_interval >= 5 && ping_interval <= 300 ? ping_interval : default_ping_period_s;
}

namespace {
std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
    return r;
}
}  // namespace

std::uint64_t service_clock_seconds(std::uint64_t server_time, std::int64_t elapsed_ms) {
    const std::uint64_t whole = elapsed_ms > 0 ? static_cast<std::uint64_t>(elapsed_ms) / 1000 : 0;
    return sat_add_u64(server_time, whole);
}

std::uint64_t service_clock_ms(std::uint64_t server_time, std::int64_t elapsed_ms) {
    std::uint64_t base;
    if (__builtin_mul_overflow(server_time, std::uint64_t{1000}, &base)) return std::numeric_limits<std::uint64_t>::max();
    return sat_add_u64(base, elapsed_ms > 0 ? static_cast<std::uint64_t>(elapsed_ms) : 0);
}

std::vector<std::string> hello_caps(bool udp_paths, std::span<const std::string> extra) {
    std::vector<std::string> caps{"relay-tcp"};
    if (udp_paths) {
        caps.emplace_back("quic");
        caps.emplace_back("relay-udp");
    }
    caps.insert(caps.end(), extra.begin(), extra.end());
    std::sort(caps.begin(), caps.end());
    caps.erase(std::unique(caps.begin(), caps.end()), caps.end());
    return caps;
}

}  // namespace zanur::presence
