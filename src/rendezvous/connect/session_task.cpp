#include "rendezvous/connect/session_task.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "rendezvous/connect/punch_socket_search.hpp"
#include "rendezvous/connect/race.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;
namespace rc = rendezvous_client;

asio::awaitable<void> session_task(RequestContext ctx) {
    const auto ex = co_await asio::this_coro::executor;
    auto addresses = std::move(ctx.addresses_rx);
    auto relay_grant = std::move(ctx.relay_grant_rx);
    auto finished = std::move(ctx.finished_tx);

    auto controller = nat::filter_addrs(ctx.request.addrs, {presence::AddrKind::Srflx});
    std::optional<link::nat::ObservedSocket> punch_socket;
    if (ctx.udp_paths && !controller.empty())
        punch_socket = co_await observe_punch_socket(ctx.observer, ctx.request_timing_b);
    LanSockets lan = bind_pair(ex, ctx.udp_paths);
    std::optional<std::uint16_t> lan_port;
    if (!lan.listener) {
        setup_line(link::nat::lan_paths_skipped_text(log::in_language("écoute TCP impossible", "cannot listen on TCP")));
    } else {
        boost::system::error_code ec;
        const auto local = lan.listener->local_endpoint(ec);
        if (!ec) lan_port = local.port();
    }
    const auto observed_ips = ctx.request.srv ? nat::observed_ips(*ctx.request.srv) : std::vector<presence::IpAddr>{};
    const auto local = ctx.local_addrs && *ctx.local_addrs ? (*ctx.local_addrs)() : std::vector<asio::ip::address_v4>{};
    std::optional<nat::SocketAddress> observed;
    if (punch_socket) observed = punch_socket->observed;
    auto candidates = nat::host_candidates(controller, observed, lan_port, local, observed_ips);

    rc::PresenceCommand accept = rc::command::SendAcceptPath{candidates.public_candidate, ctx.request.req_id,
                                                             ctx.session_id};
    if (co_await rc::send_command(ctx.presence, std::move(accept))) {
        if (!candidates.lan.empty()) {
            rc::PresenceCommand lan_addresses = rc::command::SendAddresses{candidates.lan, ctx.session_id};
            (void)co_await rc::send_command(ctx.presence, std::move(lan_addresses));
        }
        RaceInputs race{std::move(controller),   std::move(punch_socket), std::move(lan),          lan_port,
                        make_flag(),             make_flag(),             std::move(addresses), std::move(relay_grant)};
        co_await connect_race(ctx, std::move(race));
    }
    (void)finished.try_send(ctx.session_id);
}

}  // namespace zanur::rendezvous::connect
