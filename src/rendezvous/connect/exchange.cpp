#include "rendezvous/connect/exchange.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/waker.hpp"
#include "rendezvous/connect/punch_socket_search.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;
namespace rc = rendezvous_client;

asio::awaitable<std::vector<nat::SocketAddress>> await_peer_addresses(mpsc<presence::Addresses>::Receiver& addresses,
                                                                     std::chrono::steady_clock::time_point deadline) {
    Waker waker(co_await asio::this_coro::executor);
    addresses.set_waker(waker.handle());
    for (;;) {
        auto got = addresses.try_recv();
        if (got) {
            auto public_ones = nat::filter_addrs(got->addrs, {presence::AddrKind::Srflx});
            if (!public_ones.empty()) co_return public_ones;
            continue;
        }
        if (got.error() == RecvError::closed) co_return std::vector<nat::SocketAddress>{};
        if (std::chrono::steady_clock::now() >= deadline) co_return std::vector<nat::SocketAddress>{};
        co_await waker.wait_until(deadline);
    }
}

asio::awaitable<void> exchange_candidates(bool udp_switch, const RequestContext& ctx,
                                          std::optional<std::uint16_t> lan_port,
                                          mpsc<presence::Addresses>::Receiver addresses) {
    if (udp_switch || !lan_port) co_return;
    auto searched = co_await observe_punch_socket(ctx.observer, ctx.request_timing_b);
    if (!searched) co_return;
    const nat::SocketAddress observed = searched->observed;
    searched.reset();  // the exchange keeps no socket: the mapping is only announced
    const auto wait_from = std::chrono::steady_clock::now();
    auto peers = nat::filter_addrs(ctx.request.addrs, {presence::AddrKind::Srflx});
    if (peers.empty()) peers = co_await await_peer_addresses(addresses, wait_from + ctx.request_timing_a);
    const auto observed_ips = ctx.request.srv ? nat::observed_ips(*ctx.request.srv) : std::vector<presence::IpAddr>{};
    const auto local = ctx.local_addrs && *ctx.local_addrs ? (*ctx.local_addrs)() : std::vector<asio::ip::address_v4>{};
    auto candidates = nat::punch_candidates(observed, peers, *lan_port, local, observed_ips);
    if (candidates.empty()) co_return;
    rc::PresenceCommand command = rc::command::SendAddresses{std::move(candidates), ctx.session_id};
    (void)co_await rc::send_command(ctx.presence, std::move(command));
}

}  // namespace zanur::rendezvous::connect
