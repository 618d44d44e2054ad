#include "host/engine/command_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "host/core/engine_clock.hpp"
#include "host/session/session.hpp"

namespace zanur::host::engine {

void accept_connection(EngineState& state, net::IncomingConnection c, Instant now) {
    auto& shared = *state.context;
    std::string key = c.device_label ? *c.device_label : c.label;
    const core::ConnectionId id = state.next_connection;
    auto admitted = net::admit_connection(shared.tables.admissions, net::AdmissionTable::Sessions, key, id, now);
    if (!admitted) return;  // dropped whole, before any work: the controller only sees its connection close
    ++state.next_connection;
    // A session carried by a WebSocket also records its progress on its bridge's place.
    if (c.carrier_place) admitted->guard.carried_by(std::move(*c.carrier_place));
    // The place came from a connection that had not sent its proof: it ends without a word.
    if (admitted->displaced) {
        if (auto it = state.sessions.find(admitted->displaced->connection); it != state.sessions.end())
            (void)core::try_send_to_session(it->second.commands,
                                      core::to_peer::Stop{core::GoodbyeCode::GivesWay, core::SessionEndReason::ProtocolOrIo});
    }
    auto [to_session, commands] = mpsc<core::EngineToPeer>::unbounded();
    auto last_activity = std::make_shared<std::atomic<std::uint64_t>>(core::engine_ms(shared.settings.started_at, now));
    state.sessions.insert_or_assign(id, SessionEntry{to_session, last_activity});

    session::SessionArgs args{
        std::move(c.host_binding_signer),
        std::move(c.label),
        std::move(key),
        std::move(admitted->guard),
        std::move(c.temporary_code),
        std::shared_ptr<net::ByteTransport>(std::move(c.transport)),
        std::move(commands),
        state.context,
        state.session_seams,
        std::move(last_activity),
        id,
        c.device_key,
        session::TransportRecord{c.relay_allowance, std::move(c.link), c.relayed, c.lan, std::nullopt},
    };
    // Each session on its own strand: its reads and writes never run at the same time.
    boost::asio::co_spawn(boost::asio::make_strand(shared.services.executor), session::spawn_session(std::move(args)),
                          boost::asio::detached);
}

}  // namespace zanur::host::engine
