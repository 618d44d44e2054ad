#include "link/quic_options.hpp"

namespace zanur::link {

QuicOptions quic_options(std::optional<std::uint64_t> send_window, bool congestion_switch) {
    return QuicOptions{send_window, std::string(link_alpn), congestion_switch};
}

std::shared_ptr<const TransportConfig> transport_config(const QuicOptions& options) {
    using namespace std::chrono_literals;
    auto config = std::make_shared<TransportConfig>();
    config->max_idle_timeout = 40'000ms;
    config->datagram_receive_buffer = 1'048'576;
    config->datagram_send_buffer = 1'048'576;
    config->outage_gap = 500ms;
    config->keep_alive_interval = 5'000ms;
    config->ignore_outage_rtt_sample = true;
    if (options.send_window) config->send_window = *options.send_window;
    if (options.congestion_switch) {
        config->congestion = CongestionController::bbr;
        config->initial_window = 240'000;  // 200 datagrams of 1,200 bytes
    }
    return config;
}

std::shared_ptr<const TransportConfig> open_server_transport_config(const QuicOptions& options) {
    auto config = std::make_shared<TransportConfig>(*transport_config(options));
    config->until_authenticated = UnauthenticatedLimits{};
    return config;
}

}  // namespace zanur::link
