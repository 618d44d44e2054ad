#include "rendezvous/connect/relay_branch.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "common/waker.hpp"
#include "rendezvous/connect/branches.hpp"
#include "rendezvous/connect/relay_tcp.hpp"
#include "rendezvous/connect/relay_udp.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;

asio::awaitable<GrantWait> wait_relay_grant(oneshot<presence::RelayGrant>::Receiver& grant,
                                            watch<bool>::Receiver& connected,
                                            std::chrono::steady_clock::time_point deadline) {
    Waker waker(co_await asio::this_coro::executor);
    grant.set_waker(waker.handle());
    connected.set_waker(waker.handle());
    for (;;) {
        auto got = grant.try_recv();
        if (got) co_return GrantWait{std::move(got).value()};
        if (got.error() == RecvError::closed) co_return GrantWait{GrantClosed{}};
        auto changed = connected.try_changed();
        if (changed || changed.error() == RecvError::closed) co_return GrantWait{GrantClosed{}};
        if (std::chrono::steady_clock::now() >= deadline) co_return GrantWait{GrantLate{}};
        co_await waker.wait_until(deadline);
    }
}

asio::awaitable<void> attempt_relay_grant(const RequestContext& ctx, oneshot<presence::RelayGrant>::Receiver grant,
                                          watch<bool>::Receiver connected, bool udp_switch) {
    const auto deadline = std::chrono::steady_clock::now() + ctx.grant_wait;
    auto waited = co_await wait_relay_grant(grant, connected, deadline);
    if (std::holds_alternative<GrantLate>(waited)) {
        setup_line(log::in_language("relais non accordé (pas de relay_grant du rendez-vous dans le délai)",
                                    "relay not granted (no relay_grant from the rendezvous in time)"));
        co_return;
    }
    if (std::holds_alternative<GrantClosed>(waited)) {
        if (!connected.get())
            setup_line(log::in_language("relais non accordé (rendez-vous : demande close sans relay_grant)",
                                        "relay not granted (rendezvous: request closed without relay_grant)"));
        co_return;
    }
    const presence::RelayGrant granted = std::get<presence::RelayGrant>(std::move(waited));
    std::optional<nat::UdpRelayChoice> udp_relay;
    if (udp_switch) udp_relay = nat::pick_udp_relay(granted.relays);
    co_await poll_attempt_pair(ctx, granted, udp_relay, connected);
}

asio::awaitable<void> poll_attempt_pair(const RequestContext& ctx, const presence::RelayGrant& grant,
                                        std::optional<nat::UdpRelayChoice> udp_relay,
                                        const watch<bool>::Receiver& connected) {
    const auto ex = co_await asio::this_coro::executor;
    // Both run on this executor beside each other; neither cancels the other, and the grant
    // they read lives until both have ended.
    Branches pair(ex);
    pair.spawn(attempt_relay_udp(udp_relay, ctx, grant, connected));
    pair.spawn(attempt_relay_tcp(grant, ctx, connected));
    Waker waker(ex);
    co_await pair.join(waker);
}

}  // namespace zanur::rendezvous::connect
