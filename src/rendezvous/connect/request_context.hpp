// What every attempt of one connection request shares: the service's clock, the request's
// context (owned by its task, only read by the attempts), the race's flags and channels, and
// the one way out of an established connection, the report to the application's handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/mpsc.hpp"
#include "common/oneshot.hpp"
#include "common/watch.hpp"
#include "link/nat/path_helpers.hpp"
#include "rendezvous-client/presence_client.hpp"
#include "rendezvous-client/presence_events.hpp"
#include "rendezvous/config.hpp"

namespace zanur::link {
class LinkConnection;
}

namespace zanur::rendezvous::connect {

using presence::Bytes16;
using presence::Bytes32;
using link::nat::AttemptKind;
using std::chrono::milliseconds;

// The service's time in milliseconds: corrected by the presence session at every connection to
// the service, read by the requests; before the first correction, the time since creation.
class ServiceClock {
public:
    ServiceClock() : base_(std::chrono::steady_clock::now()) {}
    std::int64_t now_ms() const;
    // The service's clock runs `offset_s` seconds ahead of the local wall clock.
    void correct(std::int64_t offset_s);

private:
    std::int64_t elapsed_ms() const;
    std::atomic<std::int64_t> epoch_ms_at_base_{0};
    const std::chrono::steady_clock::time_point base_;
};

// The paired TLS stream of a relay's TCP tunnel (relay_tcp.hpp has its definition).
struct TlsTunnel;
struct TlsTunnelDeleter {
    void operator()(TlsTunnel* tunnel) const;
};
using TlsTunnelPtr = std::unique_ptr<TlsTunnel, TlsTunnelDeleter>;

// The connection an attempt hands over: a QUIC link (the host is its server), a TCP stream
// (LAN greeting) or a relay's TLS tunnel.
using Transport = std::variant<std::shared_ptr<link::LinkConnection>, boost::asio::ip::tcp::socket, TlsTunnelPtr>;

// What the connection asks of the session when the request wanted host binding: the device
// seed and the request's session id, from which the session makes its signer.
struct HostBinding {
    Bytes32 seed{};
    Bytes16 id{};
};

struct ConnectionReport {
    std::optional<std::uint64_t> relay_byte_allowance;
    std::optional<HostBinding> host_binding;
    std::string peer_addr;
    std::string from_id;
    std::optional<std::string> consumed_code;
    Transport transport;
    Bytes32 from_pk{};
    bool lan = false;
    bool resume = false;
    AttemptKind kind = AttemptKind::TcpLan;
};

// Takes over every established connection; never blocks.
using ConnectionHandler = std::shared_ptr<const std::function<void(ConnectionReport)>>;

struct RequestContext {
    rendezvous_client::event::IncomingRequest request;
    std::string device_id;
    std::string short_id;
    Bytes32 seed{};
    std::string presence_url;
    std::string observer;
    std::vector<std::string> extra_caps;
    milliseconds presence_watchdog{12'000};
    milliseconds grant_wait{15'000};
    milliseconds request_timing_a{3'000};
    milliseconds relay_challenge_limit{10'000};
    milliseconds relay_pairing_limit{30'000};
    milliseconds request_timing_b{1'200};
    milliseconds relay_udp_limit{5'000};
    TlsConfig presence_tls;
    TlsConfig relay_tls;
    LocalAddrSource local_addrs;
    bool udp_paths = true;
    std::optional<std::string> consumed_code;
    mpsc<rendezvous_client::PresenceCommand>::Sender presence;
    ConnectionHandler handler;
    std::shared_ptr<ServiceClock> clock;
    Bytes16 session_id{};
    mpsc<presence::Addresses>::Receiver addresses_rx;
    oneshot<presence::RelayGrant>::Receiver relay_grant_rx;
    mpsc<Bytes16>::Sender finished_tx;
    boost::asio::any_io_executor runtime;  // where the links' own tasks run
};

// A latest-value flag shared by the attempts of one race.
using SharedFlag = std::shared_ptr<watch<bool>::Sender>;
SharedFlag make_flag();
inline void raise(const SharedFlag& flag) { flag->send(true); }

// Whether a connection counts as local: always for the LAN paths, never for the relays, and for
// a punched path when its peer's address is private (10/8, 172.16/12, 192.168/16, 169.254/16,
// fc00::/7, fe80::/10).
bool report_is_lan(AttemptKind kind, std::string_view peer);

// Builds the report and hands it to the context's handler.
void report_connection(const RequestContext& ctx, Transport transport, std::string peer, AttemptKind kind,
                       std::optional<std::uint64_t> relay_byte_allowance);

// One connection set-up line on standard error: the local time, the label (its French form here,
// "Rendezvous host" in English) and the text.
inline constexpr std::string_view setup_label = "Rendez-vous hôte";
void setup_line(std::string_view text);

}  // namespace zanur::rendezvous::connect
