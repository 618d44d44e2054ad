#include "host/engine/command_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "host/core/engine_clock.hpp"
#include "host/session/session.hpp"

namespace zanur::host::engine {

namespace {

// Starts the connection's session when it gets a place. A connection refused for good is closed
// (dropped whole: the controller only sees its connection close); one that may get a place
// later is left to the line.
std::optional<admission::Refusal> start_session(EngineState& state, core::ConnectionId id, net::IncomingConnection& c,
                                                const std::string& key, const admission::Asking& asking, Instant now) {
    auto& shared = *state.context;
    auto admitted = net::admit_connection(shared.tables.admissions, net::AdmissionTable::Sessions, key, id, now, {},
                                          asking.weighing);
    if (!admitted) return admitted.error();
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
    return std::nullopt;
}

// The line's questions, answered for the engine: the waiting connections are kept by number
// beside the line, and the newcomer until it waits.
class EngineLineOwner final : public admission::LineOwner {
public:
    EngineLineOwner(EngineState& state, Instant now) : state_(state), now_(now) {}

    // The newcomer, by its number, before it is in the line.
    void arriving(core::ConnectionId id, WaitingConnection* newcomer) {
        arriving_id_ = id;
        arriving_ = newcomer;
    }

    std::optional<admission::Refusal> ask(const admission::Asking& asking) override {
        WaitingConnection* w = find(asking.id);
        if (!w) return std::nullopt;  // gone: nothing to start
        // Its client left (a person who gave up since the line last heard, or a newcomer that
        // closed before the engine took it): nothing to start, and it goes free but for knocking.
        // Looked at only when a place is there for it: a look costs a system call.
        auto& admissions = *state_.context->tables.admissions;
        if (auto refused = net::would_refuse(admissions, net::AdmissionTable::Sessions, w->key, now_, asking.weighing))
            return refused;
        if (client_left(*w)) {
            net::settle(admissions, net::AdmissionTable::Sessions, w->key, admission::Charge::if_knocking_fast, now_);
            stop_waiting(asking.id);
            return std::nullopt;
        }
        auto refused = start_session(state_, asking.id, w->connection, w->key, asking, now_);
        if (!refused && asking.id != arriving_id_) stop_waiting(asking.id);
        return refused;
    }

    admission::Standing standing(std::string_view source) override {
        return net::standing_of(*state_.context->tables.admissions, source, now_);
    }

    // A proven session is no try under way: a colleague's behind the same address counts nothing.
    std::size_t holds(std::string_view source) override {
        return net::unproven_places_held_by(*state_.context->tables.admissions, net::AdmissionTable::Sessions, source);
    }

    // Closed: dropping the connection closes it. One whose client left while the host made it
    // wait is blameless: its wait, or its turn taken, costs its source no token (but for knocking).
    void leaves(std::uint64_t id, std::string_view source, admission::Charge charge) override {
        if (charge == admission::Charge::token && left(id)) charge = admission::Charge::none;
        net::settle(*state_.context->tables.admissions, net::AdmissionTable::Sessions, source, charge, now_);
        stop_waiting(id);
    }

    bool left(std::uint64_t id) override {
        WaitingConnection* w = find(id);
        return w && client_left(*w);
    }

    // Read in one call for every waiting socket, however many wait.
    std::vector<std::uint64_t> gone() override { return state_.waiting_hangups.left(); }

private:
    static bool client_left(WaitingConnection& w) {
        return w.connection.transport && w.connection.transport->peer_left();
    }

    void stop_waiting(std::uint64_t id) {
        state_.waiting_hangups.forget(id);
        state_.waiting_for_place.erase(id);
    }

    WaitingConnection* find(std::uint64_t id) {
        if (arriving_ && id == arriving_id_) return arriving_;
        const auto it = state_.waiting_for_place.find(id);
        return it == state_.waiting_for_place.end() ? nullptr : &it->second;
    }

    EngineState& state_;
    Instant now_;
    core::ConnectionId arriving_id_ = 0;
    WaitingConnection* arriving_ = nullptr;
};

}  // namespace

void accept_connection(EngineState& state, net::IncomingConnection c, Instant now) {
    // A WebSocket's bridge gives its web place back: the session it carries is the engine's now,
    // bounded by the engine's places and their line, and the bridge ends with it. Kept, the
    // places of bridges whose sessions wait could fill the web server's and keep out every
    // newcomer, a controller's WebSocket among them.
    if (c.carrier_place) {
        c.carrier_place->release();
        c.carrier_place.reset();
    }
    std::string key = c.device_label ? *c.device_label : c.label;
    const core::ConnectionId id = state.next_connection++;
    WaitingConnection newcomer{std::move(c), std::move(key)};
    EngineLineOwner owner(state, now);
    owner.arriving(id, &newcomer);
    const std::string source = newcomer.key;
    // Those already waiting are served first: a connection that keeps coming back gains nothing
    // over one that came once and waits.
    if (state.place_line.arrive(id, source, now, owner) != admission::WaitingLine::Arrival::waits) return;
    auto& waiting = state.waiting_for_place.emplace(id, std::move(newcomer)).first->second;
    if (waiting.connection.transport) state.waiting_hangups.watch(id, *waiting.connection.transport);
}

void admit_waiting(EngineState& state, Instant now) {
    EngineLineOwner owner(state, now);
    state.place_line.serve(now, owner);
}

std::optional<Instant> next_place_check(const EngineState& state) { return state.place_line.next_check(); }

}  // namespace zanur::host::engine
