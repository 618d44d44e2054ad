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
#include "common/fast_random.hpp"
#include "common/oneshot.hpp"
#include "common/overloaded.hpp"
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

class Session {
public:
    explicit Session(SessionInputs in, const asio::any_io_executor& executor)
        : in_(std::move(in)), executor_(executor), waker_(executor) {
        in_.shutdown.set_waker(waker_.handle());
        in_.retry.set_waker(waker_.handle());
        in_.commands.set_waker(waker_.handle());
    }

    asio::awaitable<void> run() {
        auto identity = co_await identity_phase();
        if (!identity) co_return;
        co_await session_phase(*identity);
    }

private:
    void publish(const std::function<void(RendezvousStatus&)>& change) { in_.status->modify(change); }

    bool shutdown_requested() {
        auto changed = in_.shutdown.try_changed();
        if (!changed && changed.error() == RecvError::closed) return true;
        return in_.shutdown.get();
    }

    asio::awaitable<std::optional<DeviceIdentity>> identity_phase() {
        auto backoff = in_.config.enroll_retry_initial;
        for (;;) {
            if (auto text = in_.store->get(identity_settings_key))
                if (auto identity = identity_from_json(*text)) {
                    publish_identity(*identity);
                    co_return identity;
                }
            publish([](RendezvousStatus& s) { s.enrolling = true; });
            auto channel = oneshot<EnrolResult>::channel();
            oneshot<EnrolResult>::Receiver& rx = channel.second;
            rx.set_waker(waker_.handle());
            asio::co_spawn(executor_, enrol_apart(in_.config.enroller, in_.config, std::move(channel.first)),
                           asio::detached);
            std::optional<EnrolResult> result;
            for (;;) {
                if (shutdown_requested()) co_return std::nullopt;
                auto got = rx.try_recv();
                if (got) {
                    result.emplace(std::move(got).value());
                    break;
                }
                if (got.error() == RecvError::closed) {
                    result.emplace(err(EnrollError{"enrôlement interrompu", std::nullopt, std::nullopt}));
                    break;
                }
                co_await waker_.wait();
            }
            if (*result) {
                (void)in_.store->set(identity_settings_key, identity_to_json(result->value()));
                publish_identity(result->value());
                co_return std::move(*result).value();
            }
            const EnrollError failure = result->error();
            publish([&](RendezvousStatus& s) { s.enroll_error = failure; });
            auto wait = backoff;
            if (failure.retry_after)
                wait = std::max(wait, std::min(rc::retry_after_wait(*failure.retry_after), in_.config.enroll_retry_max));
            const Instant deadline = std::chrono::steady_clock::now() + wait;
            for (;;) {
                if (shutdown_requested()) co_return std::nullopt;
                if (in_.retry.try_changed()) break;
                if (std::chrono::steady_clock::now() >= deadline) break;
                co_await waker_.wait_until(deadline);
            }
            backoff = std::min(backoff * 2, in_.config.enroll_retry_max);
        }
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

    asio::awaitable<void> session_phase(const DeviceIdentity& identity) {
        rc::PresenceClientConfig client_config;
        client_config.presence_url = in_.config.presence_url;
        client_config.device_id = identity.device_id;
        client_config.caps = hello_capabilities(in_.config.udp_paths, in_.config.extra_caps);
        client_config.wall_clock = rc::system_wall_clock();
        client_config.tls = in_.config.presence_tls;
        client_config.device_seed = identity.seed;
        if (shutdown_requested()) co_return;
        set_state(ServiceState::Connecting, std::nullopt);
        auto client = rc::start_presence_client(in_.runtime, std::move(client_config), in_.presence_timing);
        client.events.set_waker(waker_.handle());
        auto clock = std::make_shared<connect::ServiceClock>();
        std::unordered_map<Bytes16, PendingSession, Bytes16Hash> pending;
        auto [finished_tx, finished_rx] = mpsc<Bytes16>::unbounded();
        finished_rx.set_waker(waker_.handle());
        const std::string observer = observer_addr(in_.config);
        auto inventory = std::make_shared<link::wol::WolInventory>();

        Instant watchdog = std::chrono::steady_clock::now() + in_.config.presence_watchdog;
        bool watchdog_armed = true;
        bool online = false;
        bool code_wanted = false;
        std::optional<std::pair<std::string, Instant>> held_code;

        auto drop_code = [&] {
            held_code.reset();
            publish([](RendezvousStatus& s) { s.temp_code.reset(); });
        };
        bool commands_open = true;
        for (;;) {
            const int start = static_cast<int>(thread_fast_random().below(6).value_or(0));
            bool handled = false;
            for (int i = 0; i < 6 && !handled; ++i) {
                const Instant now = std::chrono::steady_clock::now();
                switch ((start + i) % 6) {
                    case 5:
                        if (auto done = finished_rx.try_recv()) {
                            handled = true;
                            pending.erase(*done);
                        }
                        break;
                    case 0:
                        if (held_code && now >= held_code->second) {
                            handled = true;
                            drop_code();
                        }
                        break;
                    case 1: {
                        if (!commands_open) break;
                        auto command = in_.commands.try_recv();
                        if (!command) {
                            if (command.error() == RecvError::closed) commands_open = false;
                            break;
                        }
                        handled = true;
                        const bool on = *command == ServiceCommand::TempCodeOn;
                        code_wanted = on;
                        rc::PresenceCommand order = rc::command::SetTempCode{on};
                        (void)co_await rc::send_command(client.commands, std::move(order));
                        if (!on && held_code) drop_code();
                        break;
                    }
                    case 2:
                        if (shutdown_requested()) {
                            rc::PresenceCommand stop = rc::command::Shutdown{};
                            (void)co_await rc::send_command(client.commands, std::move(stop));
                            set_state(ServiceState::Stopped, std::nullopt);
                            co_return;
                        }
                        break;
                    case 3:
                        if (watchdog_armed && now >= watchdog) {
                            handled = true;
                            watchdog_armed = false;
                            set_state(ServiceState::Problem, "le service ne répond pas");
                        }
                        break;
                    case 4: {
                        auto received = client.events.try_recv();
                        if (!received) {
                            if (received.error() == RecvError::closed) {
                                set_state(ServiceState::Stopped, std::nullopt);
                                co_return;
                            }
                            break;
                        }
                        handled = true;
                        std::visit(
                            Overloaded{
                                [&](rc::event::Connected& e) {
                                    clock->correct(e.clock_offset);
                                    auto report = connect::wol_info_task(inventory, in_.blocking, client.commands);
                                    asio::co_spawn(executor_, std::move(report), asio::detached);
                                    watchdog_armed = false;
                                    online = true;
                                    set_state(ServiceState::Online, std::nullopt);
                                },
                                [&](rc::event::Disconnected&) {
                                    online = false;
                                    set_state(ServiceState::Problem, "connexion au service perdue");
                                },
                                [&](rc::event::ServiceError& e) {
                                    if (online) return;
                                    watchdog_armed = false;
                                    set_state(ServiceState::Problem, service_error_text(e.code));
                                },
                                [&](rc::event::TempCodeIssued& e) {
                                    if (!code_wanted) return;
                                    held_code.emplace(e.message.code, std::chrono::steady_clock::now() +
                                                                          std::chrono::seconds(e.message.ttl));
                                    const TempCodeStatus shown{e.message.code, unix_seconds_now() + e.message.ttl};
                                    publish([&](RendezvousStatus& s) { s.temp_code = shown; });
                                },
                                [&](rc::event::IncomingRequest& e) {
                                    std::optional<std::string> consumed;
                                    if (held_code && e.target == held_code->first) {
                                        consumed = held_code->first;
                                        drop_code();
                                    }
                                    start_request(std::move(e), identity, observer, std::move(consumed),
                                                  client.commands, clock, pending, finished_tx);
                                },
                                [&](rc::event::PeerAddresses& e) {
                                    auto found = pending.find(e.message.session_id);
                                    if (found != pending.end()) (void)found->second.addresses.try_send(e.message);
                                },
                                [&](rc::event::RelayGranted& e) {
                                    auto found = pending.find(e.message.session_id);
                                    if (found == pending.end() || !found->second.relay_grant) return;
                                    auto sender = std::move(*found->second.relay_grant);
                                    found->second.relay_grant.reset();
                                    (void)sender.send(std::move(e.message));
                                },
                                [&](rc::event::WakeOrder& e) {
                                    if (!in_.blocking) return;
                                    auto job = [inventory, order = std::move(e.message)] {
                                        connect::relayed_wake_job(*inventory, order.order_id, order.macs);
                                    };
                                    in_.blocking->run(std::move(job), asio::detached);
                                },
                            },
                            *received);
                        break;
                    }
                }
            }
            if (handled) continue;
            std::optional<Instant> next;
            if (held_code) next = held_code->second;
            if (watchdog_armed) next = next ? std::min(*next, watchdog) : watchdog;
            if (next)
                co_await waker_.wait_until(*next);
            else
                co_await waker_.wait();
        }
    }

    template <class Pending>
    void start_request(rc::event::IncomingRequest request, const DeviceIdentity& identity, const std::string& observer,
                       std::optional<std::string> consumed, const mpsc<rc::PresenceCommand>::Sender& presence,
                       const std::shared_ptr<connect::ServiceClock>& clock, Pending& pending,
                       const mpsc<Bytes16>::Sender& finished) {
        const Bytes16 session_id = fresh_session_id();
        auto [grant_tx, grant_rx] = oneshot<presence::RelayGrant>::channel();
        auto [addresses_tx, addresses_rx] = mpsc<presence::Addresses>::unbounded();
        pending.insert_or_assign(session_id, PendingSession{std::move(grant_tx), std::move(addresses_tx)});
        const RendezvousConfig& c = in_.config;
        connect::RequestContext ctx{.request = std::move(request),
                                    .device_id = identity.device_id,
                                    .short_id = identity.short_id,
                                    .seed = identity.seed,
                                    .presence_url = c.presence_url,
                                    .observer = observer,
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
                                    .presence = presence,
                                    .handler = in_.handler,
                                    .clock = clock,
                                    .session_id = session_id,
                                    .addresses_rx = std::move(addresses_rx),
                                    .relay_grant_rx = std::move(grant_rx),
                                    .finished_tx = finished,
                                    .runtime = in_.runtime};
        // Each request runs on a strand of its own: its attempts share the context read-only.
        auto task = connect::session_task(std::move(ctx));
        asio::co_spawn(asio::make_strand(in_.runtime), std::move(task), asio::detached);
    }

    SessionInputs in_;
    asio::any_io_executor executor_;
    Waker waker_;
};

}  // namespace

asio::awaitable<void> presence_loop(SessionInputs inputs) {
    Session session(std::move(inputs), co_await asio::this_coro::executor);
    co_await session.run();
}

}  // namespace zanur::rendezvous
