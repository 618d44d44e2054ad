#include "rendezvous/presence_session.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/clock.hpp"
#include "common/oneshot.hpp"
#include "common/overloaded.hpp"
#include "common/select_loop.hpp"
#include "common/waker.hpp"
#include "rendezvous/connect/session_task.hpp"
#include "rendezvous/connect/wol_jobs.hpp"

namespace zanur::rendezvous {

namespace asio = boost::asio;
namespace rc = rendezvous_client;
using Instant = std::chrono::steady_clock::time_point;
using presence::Bytes16;

namespace {

// The routing entry of one running request.
struct PendingSession {
    std::optional<oneshot<presence::RelayGrant>::Sender> relay_grant;
    mpsc<presence::Addresses>::Sender addresses;
};

struct Bytes16Hash {
    std::size_t operator()(const Bytes16& b) const {
        std::size_t h = 0;
        for (auto c : b) h = h * 131 + c;
        return h;
    }
};

Bytes16 fresh_session_id() {
    Bytes16 id{};
    RAND_bytes(id.data(), static_cast<int>(id.size()));
    return id;
}

}  // namespace

std::vector<std::string> hello_capabilities(bool udp_paths, const std::vector<std::string>& extra) {
    std::vector<std::string> caps = udp_paths ? std::vector<std::string>{"quic", "relay-tcp", "relay-udp"}
                                              : std::vector<std::string>{"relay-tcp"};
    caps.insert(caps.end(), extra.begin(), extra.end());
    std::sort(caps.begin(), caps.end());
    caps.erase(std::unique(caps.begin(), caps.end()), caps.end());
    return caps;
}

std::string service_error_text(presence::ErrorCode code) {
    using E = presence::ErrorCode;
    switch (code) {
        case E::Unauthorized: return "unauthorized : appareil inconnu du service";
        case E::ClockSkew: return "clock_skew : horloge de l'ordinateur décalée";
        case E::ServerBusy: return "server_busy : service surchargé";
        case E::Malformed: return "erreur du service (Malformed)";
        case E::Unsupported: return "erreur du service (Unsupported)";
        case E::RateLimited: return "erreur du service (RateLimited)";
        case E::UnknownSession: return "erreur du service (UnknownSession)";
        case E::NoRelay: return "erreur du service (NoRelay)";
        case E::Internal: return "erreur du service (Internal)";
    }
    return "erreur du service (Internal)";
}

namespace {

using EnrolResult = Result<DeviceIdentity, EnrollError>;

// Runs the enrolment apart so that the session can stop while it is pending; its result is
// dropped when nobody waits any more.
asio::awaitable<void> enrol_apart(std::shared_ptr<DeviceEnroller> enroller, RendezvousConfig config,
                                  oneshot<EnrolResult>::Sender out) {
    auto result = co_await enroller->enroll(config.platform, config.label, config.agent_version);
    (void)out.send(std::move(result));
}

// The state of the phase while the presence client runs.
struct OnlinePhase {
    const DeviceIdentity& identity;
    rc::PresenceClientHandle client;
    std::shared_ptr<connect::ServiceClock> clock = std::make_shared<connect::ServiceClock>();
    std::unordered_map<Bytes16, PendingSession, Bytes16Hash> pending{};
    mpsc<Bytes16>::Sender finished_tx;  // each request's task says here that it ended
    mpsc<Bytes16>::Receiver finished_rx;
    std::string observer;
    std::shared_ptr<link::wol::WolInventory> inventory = std::make_shared<link::wol::WolInventory>();
    std::optional<Instant> watchdog;  // until the first answer of the service
    bool online = false;
    bool code_wanted = false;
    std::optional<std::pair<std::string, Instant>> held_code{};  // the code and when it expires
};

// What a turn of the online phase leaves for the session to await.
namespace due {
struct Order {  // a command for the client; the code is dropped once it is sent
    rc::PresenceCommand command;
    bool drop_code = false;
};
struct Stop {};        // the client is told to stop, then the session ends
struct ClientGone {};  // the client ended by itself: so does the session
}  // namespace due
using Due = std::variant<due::Order, due::Stop, due::ClientGone>;

class Session {
public:
    explicit Session(SessionInputs in, const asio::any_io_executor& executor)
        : in_(std::move(in)),
          executor_(executor),
          time_(in_.config.steady_time ? in_.config.steady_time : system_steady_time()),
          waker_(executor) {
        in_.shutdown.set_waker(waker_.handle());
        in_.retry.set_waker(waker_.handle());
        in_.commands.set_waker(waker_.handle());
    }

    asio::awaitable<void> run() {
        auto identity = co_await identity_phase();
        if (!identity) co_return;
        co_await online_phase(*identity);
    }

private:
    void publish(const std::function<void(RendezvousStatus&)>& change) { in_.status->modify(change); }

    bool shutdown_requested() {
        auto changed = in_.shutdown.try_changed();
        if (!changed && changed.error() == RecvError::closed) return true;
        return in_.shutdown.get();
    }

    // The stored identity, else enrolments until one succeeds; none when told to stop.
    asio::awaitable<std::optional<DeviceIdentity>> identity_phase() {
        auto backoff = in_.config.enroll_retry_initial;
        for (;;) {
            if (auto identity = stored_identity()) {
                publish_identity(*identity);
                co_return identity;
            }
            publish([](RendezvousStatus& s) { s.enrolling = true; });
            auto result = co_await enrolment();
            if (!result) co_return std::nullopt;
            if (*result) {
                (void)in_.store->set(identity_settings_key, identity_to_json(result->value()));
                publish_identity(result->value());
                co_return std::move(*result).value();
            }
            const EnrollError failure = result->error();
            publish([&](RendezvousStatus& s) { s.enroll_error = failure; });
            if (!co_await retry_wait(retry_delay(backoff, failure))) co_return std::nullopt;
            backoff = std::min(backoff * 2, in_.config.enroll_retry_max);
        }
    }

    std::optional<DeviceIdentity> stored_identity() {
        if (auto text = in_.store->get(identity_settings_key)) return identity_from_json(*text);
        return std::nullopt;
    }

    // One enrolment, run apart; none when told to stop before it ends.
    asio::awaitable<std::optional<EnrolResult>> enrolment() {
        auto [tx, rx] = oneshot<EnrolResult>::channel();
        rx.set_waker(waker_.handle());
        asio::co_spawn(executor_, enrol_apart(in_.config.enroller, in_.config, std::move(tx)), asio::detached);
        using Outcome = std::optional<EnrolResult>;  // none: told to stop
        using Step = Select<Outcome>::Step;
        Select<Outcome> sources;
        sources.source([&](Instant) { return shutdown_requested() ? Step::ended(Outcome{}) : Step::idle(); });
        sources.channel(
            rx, [](EnrolResult r) { return Step::ended(Outcome(std::move(r))); },
            [] { return Step::ended(Outcome(err(EnrollError{"enrôlement interrompu", std::nullopt, std::nullopt}))); });
        co_return co_await next_end(sources, *time_, waker_, SelectStart::first);
    }

    // The wait before the next enrolment: the back-off, or longer when the service asked for it.
    std::chrono::milliseconds retry_delay(std::chrono::milliseconds backoff, const EnrollError& failure) const {
        if (!failure.retry_after) return backoff;
        return std::max(backoff, std::min(rc::retry_after_wait(*failure.retry_after), in_.config.enroll_retry_max));
    }

    // Waits `wait`, cut short by a retry request; false when told to stop.
    asio::awaitable<bool> retry_wait(std::chrono::milliseconds wait) {
        const Instant deadline = time_->now() + wait;
        Select<bool> sources;
        sources.source([&](Instant) {
            return shutdown_requested() ? Select<bool>::Step::ended(false) : Select<bool>::Step::idle();
        });
        sources.source([&](Instant) {
            return in_.retry.try_changed() ? Select<bool>::Step::ended(true) : Select<bool>::Step::idle();
        });
        sources.timer([deadline](Instant) { return std::optional(deadline); }, [](Instant) { return std::optional(true); });
        co_return co_await next_end(sources, *time_, waker_, SelectStart::first);
    }

    void publish_identity(const DeviceIdentity& identity) {
        publish([&](RendezvousStatus& s) {
            s.short_id = identity.short_id;
            s.enrolling = false;
            s.enroll_error.reset();
        });
    }

    void set_state(ServiceState state, std::optional<std::string> text) {
        publish([&](RendezvousStatus& s) {
            s.state = state;
            s.state_text = std::move(text);
        });
    }

    // The presence client runs until the session is told to stop or the client ends.
    asio::awaitable<void> online_phase(const DeviceIdentity& identity) {
        auto client_config = presence_client_config(identity);
        if (shutdown_requested()) co_return;
        set_state(ServiceState::Connecting, std::nullopt);
        auto [finished_tx, finished_rx] = mpsc<Bytes16>::unbounded();
        OnlinePhase phase{.identity = identity,
                          .client = rc::start_presence_client(in_.runtime, std::move(client_config), in_.presence_timing),
                          .finished_tx = std::move(finished_tx),
                          .finished_rx = std::move(finished_rx),
                          .observer = observer_addr(in_.config),
                          .watchdog = time_->now() + in_.config.presence_watchdog};
        phase.client.events.set_waker(waker_.handle());
        phase.finished_rx.set_waker(waker_.handle());
        auto sources = online_sources(phase);
        for (;;) {
            Due due = co_await next_end(sources, *time_, waker_, SelectStart::random);
            if (co_await carry_out(phase, std::move(due))) co_return;
        }
    }

    rc::PresenceClientConfig presence_client_config(const DeviceIdentity& identity) const {
        rc::PresenceClientConfig c;
        c.presence_url = in_.config.presence_url;
        c.device_id = identity.device_id;
        c.caps = hello_capabilities(in_.config.udp_paths, in_.config.extra_caps);
        c.wall_clock = rc::system_wall_clock();
        c.tls = in_.config.presence_tls;
        c.device_seed = identity.seed;
        return c;
    }

    // The phase's sources: the code's expiry, the window's commands, the stop, the watchdog,
    // the client's events and the ends of requests.
    Select<Due> online_sources(OnlinePhase& phase) {
        using Step = Select<Due>::Step;
        Select<Due> sources;
        sources.timer([&phase](Instant) { return phase.held_code ? std::optional(phase.held_code->second) : std::nullopt; },
                      [&](Instant) { drop_code(phase); });
        sources.channel(in_.commands, [&](ServiceCommand command) { return on_command(phase, command); });
        sources.source([&](Instant) { return shutdown_requested() ? Step::ended(due::Stop{}) : Step::idle(); });
        sources.timer([&phase](Instant) { return phase.watchdog; }, [&](Instant) {
            phase.watchdog.reset();
            set_state(ServiceState::Problem, "le service ne répond pas");
        });
        sources.channel(
            phase.client.events, [&](rc::PresenceEvent event) { on_event(phase, event); },
            [] { return Due(due::ClientGone{}); });
        sources.channel(phase.finished_rx, [&phase](Bytes16 done) { phase.pending.erase(done); });
        return sources;
    }

    // Awaits what a turn left to do; true when the session ends.
    asio::awaitable<bool> carry_out(OnlinePhase& phase, Due due) {
        if (auto* order = std::get_if<due::Order>(&due)) {
            (void)co_await rc::send_command(phase.client.commands, std::move(order->command));
            if (order->drop_code && phase.held_code) drop_code(phase);
            co_return false;
        }
        if (std::holds_alternative<due::Stop>(due)) {
            rc::PresenceCommand stop = rc::command::Shutdown{};
            (void)co_await rc::send_command(phase.client.commands, std::move(stop));
        }
        set_state(ServiceState::Stopped, std::nullopt);
        co_return true;
    }

    void drop_code(OnlinePhase& phase) {
        phase.held_code.reset();
        publish([](RendezvousStatus& s) { s.temp_code.reset(); });
    }

    Due on_command(OnlinePhase& phase, ServiceCommand command) {
        const bool on = command == ServiceCommand::TempCodeOn;
        phase.code_wanted = on;
        return due::Order{rc::command::SetTempCode{on}, !on};
    }

    void on_event(OnlinePhase& phase, rc::PresenceEvent& event) {
        std::visit(
            Overloaded{
                [&](rc::event::Connected& e) {
                    phase.clock->correct(e.clock_offset);
                    auto report = connect::wol_info_task(phase.inventory, in_.blocking, phase.client.commands);
                    asio::co_spawn(executor_, std::move(report), asio::detached);
                    phase.watchdog.reset();
                    phase.online = true;
                    set_state(ServiceState::Online, std::nullopt);
                },
                [&](rc::event::Disconnected&) {
                    phase.online = false;
                    set_state(ServiceState::Problem, "connexion au service perdue");
                },
                [&](rc::event::ServiceError& e) {
                    if (phase.online) return;
                    phase.watchdog.reset();
                    set_state(ServiceState::Problem, service_error_text(e.code));
                },
                [&](rc::event::TempCodeIssued& e) {
                    if (!phase.code_wanted) return;
                    phase.held_code.emplace(e.message.code, time_->now() + std::chrono::seconds(e.message.ttl));
                    const TempCodeStatus shown{e.message.code, unix_seconds_now() + e.message.ttl};
                    publish([&](RendezvousStatus& s) { s.temp_code = shown; });
                },
                [&](rc::event::IncomingRequest& e) {
                    std::optional<std::string> consumed;
                    if (phase.held_code && e.target == phase.held_code->first) {
                        consumed = phase.held_code->first;
                        drop_code(phase);
                    }
                    start_request(phase, std::move(e), std::move(consumed));
                },
                [&](rc::event::PeerAddresses& e) {
                    auto found = phase.pending.find(e.message.session_id);
                    if (found != phase.pending.end()) (void)found->second.addresses.try_send(e.message);
                },
                [&](rc::event::RelayGranted& e) {
                    auto found = phase.pending.find(e.message.session_id);
                    if (found == phase.pending.end() || !found->second.relay_grant) return;
                    auto sender = std::move(*found->second.relay_grant);
                    found->second.relay_grant.reset();
                    (void)sender.send(std::move(e.message));
                },
                [&](rc::event::WakeOrder& e) {
                    if (!in_.blocking) return;
                    auto job = [inventory = phase.inventory, order = std::move(e.message)] {
                        connect::relayed_wake_job(*inventory, order.order_id, order.macs);
                    };
                    in_.blocking->run(std::move(job), asio::detached);
                },
            },
            event);
    }

    // Starts the task of one connection request, routed by a fresh session id.
    void start_request(OnlinePhase& phase, rc::event::IncomingRequest request, std::optional<std::string> consumed) {
        const Bytes16 session_id = fresh_session_id();
        auto [grant_tx, grant_rx] = oneshot<presence::RelayGrant>::channel();
        auto [addresses_tx, addresses_rx] = mpsc<presence::Addresses>::unbounded();
        phase.pending.insert_or_assign(session_id, PendingSession{std::move(grant_tx), std::move(addresses_tx)});
        const RendezvousConfig& c = in_.config;
        connect::RequestContext ctx{.request = std::move(request),
                                    .device_id = phase.identity.device_id,
                                    .short_id = phase.identity.short_id,
                                    .seed = phase.identity.seed,
                                    .presence_url = c.presence_url,
                                    .observer = phase.observer,
                                    .extra_caps = c.extra_caps,
                                    .presence_watchdog = c.presence_watchdog,
                                    .grant_wait = c.grant_wait,
                                    .request_timing_a = c.request_timing_a,
                                    .relay_challenge_limit = c.relay_challenge_limit,
                                    .relay_pairing_limit = c.relay_pairing_limit,
                                    .request_timing_b = c.request_timing_b,
                                    .relay_udp_limit = c.relay_udp_limit,
                                    .presence_tls = c.presence_tls,
                                    .relay_tls = c.relay_tls,
                                    .local_addrs = c.local_addrs,
                                    .udp_paths = c.udp_paths,
                                    .consumed_code = std::move(consumed),
                                    .presence = phase.client.commands,
                                    .handler = in_.handler,
                                    .clock = phase.clock,
                                    .session_id = session_id,
                                    .addresses_rx = std::move(addresses_rx),
                                    .relay_grant_rx = std::move(grant_rx),
                                    .finished_tx = phase.finished_tx,
                                    .runtime = in_.runtime};
        // Each request runs on a strand of its own: its attempts share the context read-only.
        auto task = connect::session_task(std::move(ctx));
        asio::co_spawn(asio::make_strand(in_.runtime), std::move(task), asio::detached);
    }

    SessionInputs in_;
    asio::any_io_executor executor_;
    std::shared_ptr<const SteadyTime> time_;
    Waker waker_;
};

}  // namespace

asio::awaitable<void> presence_loop(SessionInputs inputs) {
    Session session(std::move(inputs), co_await asio::this_coro::executor);
    co_await session.run();
}

}  // namespace zanur::rendezvous
