// LinkStats: a QUIC connection's statistics, read at one moment.
#pragma once

#include <chrono>
#include <cstdint>

namespace zanur::link {

struct LinkStats {
    std::uint64_t congestion_window = 0;  // bytes
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_lost = 0;
    std::uint64_t udp_bytes_sent = 0;
    std::uint64_t udp_bytes_received = 0;
    std::uint64_t congestion_events = 0;
    std::chrono::nanoseconds rtt{0};      // smoothed, or the latest sample while none is smoothed
    std::chrono::nanoseconds min_rtt{0};
    // Stream data handed to the connection and not sent yet (held by the pacer or the
    // congestion window): it waits like data queued before the connection.
    std::uint64_t unsent_bytes = 0;
    std::uint64_t bytes_in_flight = 0;  // sent in packets that await their acknowledgement
};

}  // namespace zanur::link
