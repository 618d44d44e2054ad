#include "rendezvous/connect/relay_tcp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/log.hpp"
#include "common/oneshot.hpp"
#include "common/waker.hpp"
#include "link/relay/frame.hpp"
#include "link/relay/server_name.hpp"
#include "net-client/server_name.hpp"
#include "net-client/tcp_connect.hpp"
#include "net-client/tls_client.hpp"
#include "presence/ed25519.hpp"
#include "presence/relay_credentials.hpp"
#include "rendezvous/connect/relay_hello.hpp"
#include "rendezvous/connect/tls_tunnel.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;
using asio::ip::tcp;
using link::relay::RelayError;
using link::relay::RelayPhase;
using TunnelResult = Result<TlsTunnelPtr, RelayError>;

namespace {

constexpr auto tunnel_io = asio::as_tuple(asio::use_awaitable);
constexpr std::uint8_t tunnel_challenge = 2, tunnel_response = 3, tunnel_paired = 4;

RelayError socket_error(std::string text) { return link::relay::Socket{std::move(text)}; }

struct Frame {
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> payload;
};

asio::awaitable<Result<Frame, RelayError>> read_frame(asio::ssl::stream<tcp::socket>& stream) {
    std::array<std::uint8_t, 3> head{};
    auto [ec, n] = co_await asio::async_read(stream, asio::buffer(head), tunnel_io);
    const auto failed = [](const boost::system::error_code& e) {
        return e == asio::error::eof || e == asio::ssl::error::stream_truncated ? socket_error("early eof")
                                                                                 : socket_error(e.message());
    };
    if (ec) co_return err(failed(ec));
    const std::size_t size = (std::size_t{head[1]} << 8) | head[2];
    if (size > max_relay_tcp_payload) co_return err(RelayError(link::relay::Denied{}));
    Frame frame{head[0], std::vector<std::uint8_t>(size)};
    if (size > 0) {
        auto [pec, pn] = co_await asio::async_read(stream, asio::buffer(frame.payload), tunnel_io);
        (void)pn;
        if (pec) co_return err(failed(pec));
    }
    co_return frame;
}

// "host:port" split; the host without brackets.
std::pair<std::string, std::string> host_and_port(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return {relay_host_text(address), ""};
    return {relay_host_text(address), std::string(address.substr(colon + 1))};
}

// TLS, the hello, the challenge and the signed response on a connected tunnel.
asio::awaitable<Result<void, RelayError>> challenge_step(TlsTunnel& tunnel, const RelayTcpParams& p, const Bytes32& seed,
                                                         const link::relay::ServerName& name,
                                                         const std::vector<std::uint8_t>& hello) {
    if (!net_client::apply_server_name(tunnel.stream.native_handle(), name))
        co_return err(socket_error("invalid relay server name"));
    auto [hec] = co_await tunnel.stream.async_handshake(asio::ssl::stream_base::client, tunnel_io);
    if (hec) co_return err(socket_error(net_client::tls_error_text(hec)));
    auto [wec, wn] = co_await asio::async_write(tunnel.stream, asio::buffer(hello), tunnel_io);
    (void)wn;
    if (wec) co_return err(socket_error(wec.message()));
    auto challenge = co_await read_frame(tunnel.stream);
    if (!challenge) co_return err(challenge.error());
    if (challenge->kind != tunnel_challenge || challenge->payload.size() != 32)
        co_return err(RelayError(link::relay::Denied{}));
    Bytes32 nonce{};
    std::copy(challenge->payload.begin(), challenge->payload.end(), nonce.begin());
    const auto signature = presence::sign_relay_challenge(seed, p.relay_id, p.token, nonce);
    if (!signature) co_return err(socket_error("signature failed"));
    const auto response = link::relay::encode_frame(tunnel_response, *signature);
    auto [rec, rn] = co_await asio::async_write(tunnel.stream, asio::buffer(*response), tunnel_io);
    (void)rn;
    if (rec) co_return err(socket_error(rec.message()));
    co_return Result<void, RelayError>{};
}

// Clears the abort's closer when the set-up leaves, whatever way.
struct CloserReset {
    SetupAbort& abort;
    ~CloserReset() { abort.close = nullptr; }
};

asio::awaitable<void> tunnel_apart(RelayTcpParams p, Bytes32 seed, std::shared_ptr<SetupAbort> abort,
                                   oneshot<TunnelResult>::Sender out) {
    auto result = co_await relay_tcp_connect(std::move(p), seed, std::move(abort));
    (void)out.send(std::move(result));
}

}  // namespace

std::string relay_host_text(std::string_view address) {
    const auto colon = address.rfind(':');
    std::string_view host = colon == std::string_view::npos ? address : address.substr(0, colon);
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    return std::string(host);
}

asio::awaitable<TunnelResult> relay_tcp_connect(RelayTcpParams p, Bytes32 seed, std::shared_ptr<SetupAbort> abort) {
    auto hello = relay_hello_frame(p.token, seed);
    if (!hello) co_return err(hello.error());
    const auto name = link::relay::parse_server_name(p.address, std::nullopt);
    if (!name) co_return err(name.error());
    if (!p.tls) co_return err(socket_error("no TLS configuration"));

    const auto ex = co_await asio::this_coro::executor;
    auto tunnel = make_tunnel(tcp::socket(ex), *p.tls);
    tcp::resolver resolver(ex);
    // One closing routine serves the limits and the abort: the operation in progress then ends.
    TlsTunnel* raw = tunnel.get();
    auto close_socket = [raw, &resolver] {
        resolver.cancel();
        boost::system::error_code ignored;
        raw->stream.next_layer().close(ignored);
    };
    CloserReset reset{*abort};
    abort->close = close_socket;
    {
        net_client::Deadline limit(ex, p.challenge_limit, close_socket);
        const auto [host, port] = host_and_port(p.address);
        const auto failure = co_await net_client::connect_tcp(
            resolver, tunnel->stream.next_layer(), host, static_cast<std::uint16_t>(std::atoi(port.c_str())));
        if (limit.expired()) co_return err(RelayError(link::relay::Timeout{RelayPhase::Challenge}));
        if (failure.no_address) co_return err(socket_error("could not resolve to any address"));
        if (failure.ec) co_return err(socket_error(failure.ec.message()));
        boost::system::error_code ignored;
        tunnel->stream.next_layer().set_option(tcp::no_delay(true), ignored);
        auto challenged = co_await challenge_step(*tunnel, p, seed, *name, *hello);
        if (limit.expired()) co_return err(RelayError(link::relay::Timeout{RelayPhase::Challenge}));
        if (!challenged) co_return err(challenged.error());
    }
    {
        net_client::Deadline limit(ex, p.pairing_limit, close_socket);
        auto paired = co_await read_frame(tunnel->stream);
        if (limit.expired()) co_return err(RelayError(link::relay::Timeout{RelayPhase::Pairing}));
        if (!paired) co_return err(paired.error());
        if (paired->kind != tunnel_paired) co_return err(RelayError(link::relay::Denied{}));
    }
    co_return tunnel;
}

asio::awaitable<void> attempt_relay_tcp(const presence::RelayGrant& grant, const RequestContext& ctx,
                                        watch<bool>::Receiver connected) {
    const auto ex = co_await asio::this_coro::executor;
    Waker waker(ex);
    connected.set_waker(waker.handle());
    for (const auto& relay : grant.relays) {
        for (const auto& address : relay.tcp) {
            if (connected.get()) co_return;
            RelayTcpParams params{.address = address,
                                  .token = grant.token,
                                  .challenge_limit = ctx.relay_challenge_limit,
                                  .pairing_limit = ctx.relay_pairing_limit,
                                  .tls = ctx.relay_tls,
                                  .relay_id = relay.relay_id};
            auto [tx, rx] = oneshot<TunnelResult>::channel();
            rx.set_waker(waker.handle());
            auto abort = std::make_shared<SetupAbort>();
            asio::co_spawn(ex, tunnel_apart(std::move(params), ctx.seed, abort, std::move(tx)), asio::detached);
            std::optional<TunnelResult> result;
            for (;;) {
                auto got = rx.try_recv();
                if (got) {
                    result.emplace(std::move(got).value());
                    break;
                }
                if (got.error() == RecvError::closed) break;
                if (!abort->aborted) {
                    auto changed = connected.try_changed();
                    if (changed || changed.error() == RecvError::closed) {
                        abort->abort();
                        continue;
                    }
                }
                co_await waker.wait();
            }
            if (abort->aborted) co_return;  // another path connected: the set-up is dropped
            if (!result) continue;
            if (!*result) {
                setup_line(link::nat::attempt_failed_text(
                    AttemptKind::RelayTcpTunnel,
                    address + std::string(log::in_language(" : ", ": ")) + link::relay::display_text(result->error())));
                continue;
            }
            report_connection(ctx, std::move(*result).value(), relay_host_text(address), AttemptKind::RelayTcpTunnel,
                              std::nullopt);
            co_return;
        }
    }
}

}  // namespace zanur::rendezvous::connect
