#include "rendezvous/connect/relay_udp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "common/oneshot.hpp"
#include "common/waker.hpp"
#include "link/relay/frame.hpp"
#include "link/relay/relay_error.hpp"
#include "link/relay/relay_udp_socket.hpp"
#include "link/socket_address.hpp"
#include "link/udp_errors.hpp"
#include "presence/ed25519.hpp"
#include "presence/relay_credentials.hpp"
#include "net-client/tcp_connect.hpp"
#include "rendezvous/connect/quic_accept.hpp"
#include "rendezvous/connect/relay_hello.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;
using asio::ip::udp;
using link::relay::RelayError;
using link::relay::RelayPhase;
using Clock = std::chrono::steady_clock;
using RelayedLink = Result<std::shared_ptr<link::LinkConnection>, std::string>;

namespace {

constexpr std::uint8_t challenge_kind = 2, response_kind = 3, paired_kind = 4, denied_kind = 6;
constexpr std::size_t handshake_buffer = 2'048;

std::string relay_text(const RelayError& e) { return link::relay::display_text(e); }
std::string socket_text(const boost::system::error_code& ec) { return relay_text(link::relay::Socket{ec.message()}); }

// Waits until the socket is readable or `until` passes; false when the time is up.
asio::awaitable<bool> readable_before(udp::socket& socket, Clock::time_point until) {
    net_client::Deadline limit(co_await asio::this_coro::executor, until - Clock::now(), [&socket] {
        boost::system::error_code ignored;
        socket.cancel(ignored);
    });
    auto [ec] = co_await socket.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    limit.disarm();
    co_return !ec;
}

// The relay handshake on `socket` (connected to the relay); the pairing tag or the error.
asio::awaitable<Result<link::relay::SessionTag, std::string>> udp_handshake(udp::socket& socket,
                                                                            const RelayUdpParams& p,
                                                                            const Bytes32& seed,
                                                                            const std::vector<std::uint8_t>& hello,
                                                                            const SetupAbort& abort) {
    const auto deadline = Clock::now() + p.limit;
    auto next_send = Clock::now();
    RelayPhase phase = RelayPhase::Challenge;
    std::vector<std::uint8_t> buffer(handshake_buffer);
    for (;;) {
        if (abort.aborted) co_return err(std::string("aborted"));
        const auto now = Clock::now();
        if (now >= deadline) co_return err(relay_text(link::relay::Timeout{phase}));
        if (now >= next_send) {
            boost::system::error_code ec;
            socket.send(asio::buffer(hello), 0, ec);
            if (ec && !link::is_would_block(ec)) co_return err(socket_text(ec));
            next_send = now + (phase == RelayPhase::Challenge ? p.challenge_resend : p.pairing_resend);
        }
        if (!co_await readable_before(socket, std::min(deadline, next_send))) continue;
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = socket.receive(asio::buffer(buffer), 0, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec == asio::error::connection_refused || ec == asio::error::connection_reset) continue;
            if (ec) co_return err(socket_text(ec));
            const auto frame = link::relay::decode_frame(std::span<const std::uint8_t>(buffer.data(), n));
            if (!frame) continue;
            if (frame->kind == challenge_kind && frame->payload.size() == 32) {
                Bytes32 challenge{};
                std::copy(frame->payload.begin(), frame->payload.end(), challenge.begin());
                const auto signature = presence::sign_relay_challenge(seed, p.relay_id, p.token, challenge);
                if (!signature) continue;
                const auto response = link::relay::encode_frame(response_kind, *signature);
                socket.send(asio::buffer(*response), 0, ec);
                if (ec && !link::is_would_block(ec)) co_return err(socket_text(ec));
                if (phase == RelayPhase::Challenge) {
                    phase = RelayPhase::Pairing;
                    next_send = Clock::now() + p.pairing_resend;
                }
            } else if (frame->kind == paired_kind && frame->payload.size() == 8 && phase == RelayPhase::Pairing) {
                link::relay::SessionTag tag{};
                std::copy(frame->payload.begin(), frame->payload.end(), tag.begin());
                co_return tag;
            } else if (frame->kind == denied_kind) {
                co_return err(relay_text(link::relay::Denied{}));
            }
        }
    }
}

asio::awaitable<void> relay_apart(asio::any_io_executor runtime, RelayUdpParams p, Bytes32 seed,
                                  std::shared_ptr<SetupAbort> abort, oneshot<RelayedLink>::Sender out) {
    auto result = co_await quic_in_relay(std::move(runtime), std::move(p), seed, std::move(abort));
    (void)out.send(std::move(result));
}

}  // namespace

asio::awaitable<RelayedLink> quic_in_relay(asio::any_io_executor runtime, RelayUdpParams p, Bytes32 seed,
                                           std::shared_ptr<SetupAbort> abort) {
    auto hello = relay_hello_frame(p.token, seed);
    if (!hello) co_return err(relay_text(hello.error()));

    auto socket = std::make_shared<udp::socket>(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket->open(p.relay.protocol(), ec);
    if (!ec) socket->bind(udp::endpoint(p.relay.protocol(), 0), ec);
    if (!ec) socket->connect(p.relay, ec);
    if (!ec) socket->non_blocking(true, ec);
    if (ec) co_return err(socket_text(ec));
    abort->close = [socket] {
        boost::system::error_code ignored;
        socket->cancel(ignored);
    };
    auto tag = co_await udp_handshake(*socket, p, seed, *hello, *abort);
    if (!tag) co_return err(tag.error());

    // The relay's tag proves no password: until its session has authenticated it, the peer gets
    // only what the session's handshake needs, as on the direct port.
    const auto options = link::quic_options(attempt_send_window, true);
    auto endpoint = link::relay::relay_endpoint(runtime, p.relay, socket, *tag, true, options,
                                                link::open_server_transport_config(options));
    if (!endpoint) co_return err(endpoint.error());
    abort->close = [endpoint = *endpoint] { endpoint.close(0, {}); };
    if (abort->aborted) co_return err(std::string("aborted"));
    auto accepted = co_await accept_before(runtime, std::move(endpoint).value(), Clock::now() + relayed_quic_wait,
                                           std::string(log::in_language("QUIC dans le relais : délai dépassé",
                                                                        "QUIC in the relay: timed out")));
    abort->close = nullptr;
    co_return accepted;
}

asio::awaitable<void> attempt_relay_udp(std::optional<nat::UdpRelayChoice> relay, const RequestContext& ctx,
                                        const presence::RelayGrant& grant, watch<bool>::Receiver connected) {
    if (!relay) co_return;
    const auto address = link::parse_socket_address(relay->endpoint);
    if (!address) co_return;
    RelayUdpParams params{.token = grant.token,
                          .challenge_resend = milliseconds(250),
                          .pairing_resend = milliseconds(1'000),
                          .limit = ctx.relay_udp_limit,
                          .relay = *address,
                          .relay_id = relay->relay->relay_id};
    const auto quota = relay->relay->quota;
    const auto ex = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + ctx.relay_udp_limit;
    Waker waker(ex);
    connected.set_waker(waker.handle());
    auto [tx, rx] = oneshot<RelayedLink>::channel();
    rx.set_waker(waker.handle());
    auto abort = std::make_shared<SetupAbort>();
    asio::co_spawn(ex, relay_apart(ctx.runtime, std::move(params), ctx.seed, abort, std::move(tx)), asio::detached);
    enum class Stop { none, flag, late } stop = Stop::none;
    std::optional<RelayedLink> result;
    for (;;) {
        auto got = rx.try_recv();
        if (got) {
            result.emplace(std::move(got).value());
            break;
        }
        if (got.error() == RecvError::closed) break;
        if (stop == Stop::none) {
            auto changed = connected.try_changed();
            if (changed || changed.error() == RecvError::closed)
                stop = Stop::flag;
            else if (Clock::now() >= deadline)
                stop = Stop::late;
            if (stop != Stop::none) {
                abort->abort();
                continue;
            }
            co_await waker.wait_until(deadline);
        } else {
            co_await waker.wait();
        }
    }
    const auto failed = [](std::string_view reason) {
        setup_line(link::nat::attempt_failed_text(AttemptKind::UdpRelay, reason));
    };
    if (stop == Stop::flag) {
        if (result && *result) (*result).value()->close(0);
        co_return;
    }
    if (stop == Stop::late) {
        if (result && *result) (*result).value()->close(0);
        failed(log::in_language("délai dépassé", "timed out"));
        co_return;
    }
    if (!result) co_return;
    if (!*result) {
        failed(result->error());
        co_return;
    }
    auto link_connection = std::move(*result).value();
    std::string peer = peer_ip_text(*link_connection);
    report_connection(ctx, std::move(link_connection), std::move(peer), AttemptKind::UdpRelay,
                      nat::relay_quota_budget(quota));
}

}  // namespace zanur::rendezvous::connect
