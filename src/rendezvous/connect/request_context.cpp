#include "rendezvous/connect/request_context.hpp"

#include <limits>

#include <boost/asio/ip/address.hpp>

#include "common/log.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

// "a.b.c.d:port", "[v6]:port" or a bare address.
std::optional<asio::ip::address> peer_ip(std::string_view peer) {
    boost::system::error_code ec;
    std::string_view host = peer;
    if (!peer.empty() && peer.front() == '[') {
        const auto close = peer.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = peer.substr(1, close - 1);
    } else if (peer.find(':') == peer.rfind(':') && peer.find(':') != std::string_view::npos) {
        host = peer.substr(0, peer.find(':'));
    }
    auto ip = asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    return ip;
}

bool is_private(const asio::ip::address& ip) {
    if (ip.is_v4()) {
        const auto b = ip.to_v4().to_bytes();
        return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
               (b[0] == 169 && b[1] == 254);
    }
    const auto b = ip.to_v6().to_bytes();
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace

std::int64_t ServiceClock::elapsed_ms() const {
    const auto elapsed = std::chrono::steady_clock::now() - base_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::int64_t ServiceClock::now_ms() const { return saturating_add(epoch_ms_at_base_.load(), elapsed_ms()); }

void ServiceClock::correct(std::int64_t offset_s) {
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t local = std::max<std::int64_t>(0, std::chrono::duration_cast<milliseconds>(wall).count());
    const std::int64_t at_base = saturating_add(saturating_add(local, saturating_mul(offset_s, 1000)), -elapsed_ms());
    epoch_ms_at_base_.store(at_base);
}

SharedFlag make_flag() {
    auto [tx, rx] = watch<bool>::channel(false);
    return std::make_shared<watch<bool>::Sender>(std::move(tx));
}

bool report_is_lan(AttemptKind kind, std::string_view peer) {
    switch (kind) {
        case AttemptKind::UdpLan:
        case AttemptKind::TcpLan: return true;
        case AttemptKind::UdpPunch: {
            const auto ip = peer_ip(peer);
            return ip && is_private(*ip);
        }
        case AttemptKind::UdpRelay:
        case AttemptKind::RelayTcpTunnel: return false;
    }
    return false;
}

void report_connection(const RequestContext& ctx, Transport transport, std::string peer, AttemptKind kind,
                       std::optional<std::uint64_t> relay_byte_allowance) {
    ConnectionReport r{.relay_byte_allowance = relay_byte_allowance,
                       .host_binding = std::nullopt,
                       .peer_addr = std::move(peer),
                       .from_id = ctx.request.from_id,
                       .consumed_code = ctx.consumed_code,
                       .transport = std::move(transport),
                       .from_pk = ctx.request.from_pk,
                       .lan = false,
                       .resume = ctx.request.resume,
                       .kind = kind};
    r.lan = report_is_lan(kind, r.peer_addr);
    if (ctx.request.host_bind.value_or(false)) r.host_binding = HostBinding{ctx.seed, ctx.session_id};
    if (ctx.handler && *ctx.handler) (*ctx.handler)(std::move(r));
}

void setup_line(std::string_view text) { log::labelled_line(setup_label, text); }

}  // namespace zanur::rendezvous::connect
