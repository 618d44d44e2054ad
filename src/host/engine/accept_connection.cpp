#include "host/engine/command_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "host/core/engine_clock.hpp"
#include "host/session/session.hpp"

namespace zanur::host::engine {

namespace {

// Connections that found no place wait for one in order of arrival, each address once (a newer
// connection of the same address takes the older one's turn), at most this many and for at most
// this long. A place held without a proof gives way after its grace, so with every place held by
// strangers the line moves by all the places every grace (16 every 2 s): the wait lets a full line
// reach its places, and stays under the time a controller gives its connection.
constexpr std::size_t max_waiting_for_place = 64;
constexpr std::chrono::milliseconds place_wait{8'000};
// How often the waiting ones look for a place (places free on the sessions' own strands).
constexpr std::chrono::milliseconds place_check_period{25};

enum class Start { started, wait, refused };

// Starts the connection's session when it gets a place; `again`: it asked before and was
// counted then. A connection refused for good is closed (dropped whole: the controller only
// sees its connection close); one that may get a place later is left to the caller.
Start start_session(EngineState& state, net::IncomingConnection& c, const std::string& key, Instant now, bool again) {
    auto& shared = *state.context;
    const core::ConnectionId id = state.next_connection;
    auto admitted = net::admit_connection(shared.tables.admissions, net::AdmissionTable::Sessions, key, id, now, {}, again);
    if (!admitted) {
        const bool later = admitted.error() != admission::Refusal::SourceSpent;
        return later ? Start::wait : Start::refused;
    }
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
        std::string(key),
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
    return Start::started;
}

void wait_for_place(EngineState& state, net::IncomingConnection c, std::string key, Instant now) {
    auto& waiting = state.waiting_for_place;
    std::erase_if(waiting, [&](const WaitingConnection& w) { return w.key == key; });
    if (waiting.size() >= max_waiting_for_place) return;  // closed
    if (waiting.empty()) state.places_checked = now;
    waiting.push_back(WaitingConnection{std::move(c), std::move(key), now});
}

}  // namespace

void accept_connection(EngineState& state, net::IncomingConnection c, Instant now) {
    std::string key = c.device_label ? *c.device_label : c.label;
    // Those already waiting come first: a connection that keeps coming back gains nothing over one
    // that came once and waits. The newcomer is still judged at once: it may take a place none of
    // them may (that of a busier address).
    admit_waiting(state, now);
    if (start_session(state, c, key, now, false) == Start::wait) wait_for_place(state, std::move(c), std::move(key), now);
}

void admit_waiting(EngineState& state, Instant now) {
    state.places_checked = now;
    // In order of arrival, each as the rule judges it: among equals the one that came first. One
    // that waited too long is closed.
    std::deque<WaitingConnection> still;
    for (WaitingConnection& w : state.waiting_for_place) {
        if (now - w.since >= place_wait) continue;
        if (start_session(state, w.connection, w.key, now, true) == Start::wait) still.push_back(std::move(w));
    }
    state.waiting_for_place = std::move(still);
}

std::optional<Instant> next_place_check(const EngineState& state) {
    if (state.waiting_for_place.empty()) return std::nullopt;
    return state.places_checked + place_check_period;
}

}  // namespace zanur::host::engine
