#include "presence/presence_samples.hpp"

#include "presence/canonical_json.hpp"

namespace zanur::presence::samples {

using canonical_json::Object;
using canonical_json::Value;

Addr addr(const char* ip, std::uint16_t port, AddrKind kind) { return Addr{port, *ip_from_text(ip), kind}; }

std::vector<Addr> addrs(std::size_t n) {
    std::vector<Addr> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(addr(i % 2 ? "2001:db8::7" : "192.168.1.20", static_cast<std::uint16_t>(40000 + i),
                           static_cast<AddrKind>(i % 3)));
    return out;
}

std::vector<Message> every_kind() {
    RelayInfo relay{.region = "eu-west", .relay_id = filled<16>(3), .udp = {"198.51.100.7:3478"},
                    .tcp = {"relay.example.net:443"}, .ws = {"wss://relay.example.net/ws"},
                    .quota = RelayQuota{.max_packets_per_s = 1000, .max_bytes_per_s = 2000000}};
    return {
        Welcome{.v = 1, .server_nonce = filled<16>(1), .server_time = 1700000000, .observed_ip = "203.0.113.9",
                .versions = {1, 2}, .max_frame = 65536, .ping_interval = 30},
        Hello{.v = 1, .id = device_id, .pk = filled<32>(2), .ver = "0.0.0", .caps = {"quic", "relay-tcp"},
              .addrs = addrs(2), .server_nonce = filled<16>(1), .ts = 1700000005, .sig = filled<64>(9)},
        Presence{.v = 1, .seq = 1, .state = PresenceState::Away, .addrs = addrs(3), .ts = 1700000006},
        PresenceAck{.v = 1, .seq = 4, .ttl = 90},
        ConnectRequest{.v = 1, .req_id = filled<8>(5), .target = "000123456", .from_id = device_id,
                       .from_pk = filled<32>(6), .addrs = addrs(1), .nonce = filled<16>(7), .ts = 1700000010,
                       .ticket = "t-1", .host_bind = 1, .resume = true, .sig = filled<64>(8),
                       .srv = Value(Object{{"route", Value("b")}, {"n", Value(3)}})},
        ConnectReady{.v = 1, .req_id = filled<8>(5), .session_id = filled<16>(10), .addrs = addrs(2),
                     .host_pk = filled<32>(11), .srv = Value(canonical_json::Array{Value(1), Value("x")})},
        ConnectFailed{.v = 1, .req_id = filled<8>(5), .code = ConnectFailedCode::RateLimited},
        AcceptPath{.v = 1, .req_id = filled<8>(5), .session_id = filled<16>(10), .addrs = addrs(2), .ts = 1700000011},
        Busy{.v = 1, .req_id = filled<8>(5), .reason = BusyReason::Declined},
        Addresses{.v = 1, .session_id = filled<16>(10), .addrs = addrs(4), .ts = 1700000012,
                  .punch_at_ms = 1700000012500},
        RelayAllocate{.v = 1, .session_id = filled<16>(10), .region = "eu-west", .avoid = {filled<16>(12)}},
        RelayGrant{.v = 1, .session_id = filled<16>(10), .token = "srt.AAAA.sig", .relays = {relay},
                   .expires_at = 1700000600},
        Bye{.v = 1, .reason = ByeReason::Normal},
        Ping{.v = 1, .seq = 3, .ts = 1700000020},
        Pong{.v = 1, .seq = 3},
        ErrorMsg{.v = 1, .code = ErrorCode::ServerBusy, .ref = Value("req-9"), .retry_after = 30},
        WolInfo{.v = 1,
                .ifaces = {WolIface{.mac = "00:1a:2b:3c:4d:5e", .net = "192.168.1.0/24", .kind = WolKind::Ethernet},
                           WolIface{.mac = std::nullopt, .net = "10.0.0.0/8", .kind = WolKind::Wifi}}},
        WolWake{.v = 1, .order_id = "Order-7", .macs = {"aa:bb:cc:dd:ee:ff"}},
        TempCodeRequest{.v = 1, .keep = true},
        TempCode{.v = 1, .code = "012345678", .ttl = 600},
        TempCodeRevoke{.v = 1},
    };
}

Message bare(std::size_t kind_index) {
    Message m = every_kind().at(kind_index);
    std::visit(
        [](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ConnectRequest>) {
                r.ticket.reset();
                r.host_bind.reset();
                r.resume = false;
                r.srv.reset();
            } else if constexpr (std::is_same_v<R, ConnectReady>) {
                r.host_pk.reset();
                r.srv.reset();
            } else if constexpr (std::is_same_v<R, Addresses>) {
                r.punch_at_ms.reset();
            } else if constexpr (std::is_same_v<R, RelayAllocate>) {
                r.region.reset();
                r.avoid.clear();
            } else if constexpr (std::is_same_v<R, ErrorMsg>) {
                r.ref.reset();
                r.retry_after.reset();
            } else if constexpr (std::is_same_v<R, TempCodeRequest>) {
                r.keep = false;
            }
        },
        m);
    return m;
}

std::string with_member(const Message& message, const std::string& key, std::optional<std::string> value) {
    // The value goes in as raw text, so that texts the reader must refuse can be made too.
    std::string rest = edited(message, [&](Object& obj) { obj.erase(key); });
    if (!value) return rest;
    const bool empty = rest == "{}";
    return "{\"" + key + "\":" + *value + (empty ? "" : ",") + rest.substr(1);
}

}  // namespace zanur::presence::samples
