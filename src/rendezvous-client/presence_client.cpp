#include "rendezvous-client/presence_client.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/clock.hpp"
#include "common/fast_random.hpp"
#include "common/on_exit.hpp"
#include "common/overloaded.hpp"
#include "common/select_loop.hpp"
#include "common/waker.hpp"
#include "presence/ed25519.hpp"
#include "presence/signature.hpp"
#include "rendezvous-client/wire.hpp"

namespace zanur::rendezvous_client {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Instant = std::chrono::steady_clock::time_point;

WallClock system_wall_clock() {
    return std::make_shared<const std::function<std::uint64_t()>>([] { return unix_seconds_now(); });
}

asio::awaitable<bool> send_command(const mpsc<PresenceCommand>::Sender& client, PresenceCommand command) {
    auto sent = co_await client.async_send(std::move(command));
    co_return sent.ok();
}

seconds ping_interval_from_welcome(std::uint32_t announced) {
    if (announced >= 5 && announced <= 300) return seconds(announced);
    return seconds(25);
}

milliseconds retry_after_wait(std::uint64_t retry_after_s) {
    return std::chrono::duration_cast<milliseconds>(
        seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(retry_after_s, 1'000'000'000))));
}

milliseconds backoff_wait(milliseconds delay, std::uint16_t random_bits, std::optional<std::uint64_t> retry_after_s) {
    const auto factor = 800 + static_cast<std::int64_t>(random_bits) * 400 / 65'535;
    milliseconds wait(delay.count() * factor / 1000);
    if (retry_after_s) wait = std::max(wait, retry_after_wait(*retry_after_s));
    return wait;
}

milliseconds next_backoff(milliseconds delay, milliseconds unit) { return std::clamp(delay * 2, unit, unit * 60); }

namespace {

using Inbox = mpsc<Result<presence::ParsedMessage, WireError>>;

enum class End { Failure, ClockJump, Stop };

// What a turn of a connection's loop leaves for the task to await: a message to send, a
// command to carry out, an event to hand over, or the connection's end.
namespace due {
struct Send { presence::Message message; };
struct Act { PresenceCommand command; };
struct Emit { PresenceEvent event; };
}  // namespace due
using Due = std::variant<End, due::Send, due::Act, due::Emit>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A draw from the system's random source (0 when it fails).
int random_below(std::uint32_t n) {
    OsRandom random;
    return static_cast<int>(random.below(n).value_or(0));
}

std::uint64_t whole_seconds_since(Instant from, Instant to) {
    const auto s = std::chrono::duration_cast<seconds>(to - from).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// One established connection.
struct Connection {
    std::shared_ptr<PresenceSocket> socket;
    std::optional<Inbox::Receiver> inbox;  // what the socket's reader hands over, one at a time
    std::string observed_ip;
    ServiceClockReading clock;
    std::uint64_t wall_at_welcome = 0;
    std::int64_t clock_offset = 0;
    seconds ping{25};
    std::uint64_t presence_seq = 0;
    std::uint64_t ping_seq = 0;
};

struct Attempt {
    enum class Kind { Success, Failed, Refused, ServerBusy } kind = Kind::Failed;
    presence::ErrorCode code = presence::ErrorCode::Internal;
    std::optional<std::uint64_t> retry_after;
    std::optional<Connection> connection;
};

// The socket's reader: hands every received message (or the end) to the loop, one at a time,
// so the loop never races a read against its other sources.
asio::awaitable<void> read_pump(std::shared_ptr<PresenceSocket> socket, Inbox::Sender out) {
    for (;;) {
        auto received = co_await socket->recv_message();
        const bool ended = !received;
        auto sent = co_await out.async_send(std::move(received));
        if (!sent || ended) co_return;
    }
}

class ClientTask {
public:
    ClientTask(const asio::any_io_executor& executor, PresenceClientConfig config, PresenceTiming timing,
               mpsc<PresenceCommand>::Receiver commands, mpsc<PresenceEvent>::Sender events)
        : config_(std::move(config)),
          timing_(timing),
          commands_(std::move(commands)),
          events_(std::move(events)),
          time_(timing_.time ? timing_.time : system_steady_time()),
          waker_(executor),
          backoff_(timing.backoff_unit),
          task_start_(time_->now()) {
        public_key_ = presence::ed25519::public_key(config_.device_seed).value_or(presence::Bytes32{});
        commands_.set_waker(waker_.handle());
    }

    asio::awaitable<void> run() {
        for (;;) {
            Attempt attempt = co_await connect_once();
            if (attempt.kind == Attempt::Kind::Success) {
                Connection& connection = *attempt.connection;
                backoff_ = timing_.backoff_unit;
                if (!service_start_) {
                    const std::uint64_t now = connection.clock.now(time_->now());
                    const std::uint64_t elapsed = whole_seconds_since(task_start_, time_->now());
                    service_start_ = now > elapsed ? now - elapsed : 0;
                }
                PresenceEvent connected = event::Connected{connection.observed_ip, connection.clock_offset};
                if (!co_await emit(std::move(connected))) co_return;
                const End end = co_await session(connection);
                connection.socket->close();
                if (end == End::Stop) co_return;
                PresenceEvent disconnected = event::Disconnected{};
                if (!co_await emit(std::move(disconnected))) co_return;
                if (end == End::ClockJump) continue;
            } else if (attempt.kind == Attempt::Kind::Refused) {
                PresenceEvent refused = event::ServiceError{attempt.code};
                if (!co_await emit(std::move(refused))) co_return;
            } else if (attempt.kind == Attempt::Kind::ServerBusy) {
                if (attempt.retry_after) pending_retry_after_ = attempt.retry_after;
                PresenceEvent busy = event::ServiceError{presence::ErrorCode::ServerBusy};
                if (!co_await emit(std::move(busy))) co_return;
            }
            if (!co_await wait_backoff()) co_return;
        }
    }

private:
    asio::awaitable<bool> emit(PresenceEvent e) {
        auto sent = co_await events_.async_send(std::move(e));
        co_return sent.ok();
    }

    std::uint64_t wall_now() const { return config_.wall_clock ? (*config_.wall_clock)() : unix_seconds_now(); }

    // The next message from the socket's reader within the handshake wait; TimedOut when none
    // comes.
    asio::awaitable<Result<presence::ParsedMessage, WireError>> handshake_message(Inbox::Receiver& inbox) {
        using Received = Result<presence::ParsedMessage, WireError>;
        const Instant deadline = time_->now() + timing_.handshake_wait;
        Select<Received> sources;
        sources.channel(
            inbox, [](Received r) { return std::optional(std::move(r)); },
            [] { return std::optional<Received>(err(WireError{WireError::Kind::Closed, {}})); });
        sources.timer([deadline](Instant) { return std::optional(deadline); },
                      [](Instant) { return std::optional<Received>(err(WireError{WireError::Kind::TimedOut, {}})); });
        co_return co_await next_end(sources, *time_, waker_, SelectStart::first);
    }

    asio::awaitable<Attempt> connect_once() {
        Attempt out;
        auto opened = co_await connect_presence(config_.presence_url, config_.tls, timing_.connect_limit);
        if (!opened) co_return out;
        auto socket = std::make_shared<PresenceSocket>(std::move(opened).value());
        auto [to_inbox, inbox] = Inbox::bounded(1);
        inbox.set_waker(waker_.handle());
        asio::co_spawn(co_await asio::this_coro::executor, read_pump(socket, std::move(to_inbox)), asio::detached);
        // The reader holds the socket too: closed on every way out but an established connection.
        bool established = false;
        OnExit close_unless_established([&] {
            if (!established) socket->close();
        });

        auto first = co_await handshake_message(inbox);
        if (!first) co_return out;
        if (const auto* e = std::get_if<presence::ErrorMsg>(&first->message)) {
            out.code = e->code;
            out.kind = e->code == presence::ErrorCode::ServerBusy ? Attempt::Kind::ServerBusy : Attempt::Kind::Refused;
            if (out.kind == Attempt::Kind::ServerBusy) out.retry_after = e->retry_after;
            co_return out;
        }
        const auto* welcome = std::get_if<presence::Welcome>(&first->message);
        if (!welcome) co_return out;

        Connection c;
        c.socket = socket;
        c.wall_at_welcome = wall_now();
        c.clock = ServiceClockReading{welcome->server_time, time_->now()};
        constexpr std::uint64_t max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        c.clock_offset = static_cast<std::int64_t>(std::min(welcome->server_time, max_signed)) -
                         static_cast<std::int64_t>(std::min(c.wall_at_welcome, max_signed));
        c.observed_ip = welcome->observed_ip;
        c.ping = ping_interval_from_welcome(welcome->ping_interval);

        presence::Hello hello;
        hello.id = config_.device_id;
        hello.pk = public_key_;
        hello.ver = "0.0.0";
        hello.caps = config_.caps;
        hello.addrs = config_.addrs;
        hello.server_nonce = welcome->server_nonce;
        hello.ts = c.clock.now(time_->now());
        presence::Message message = std::move(hello);
        if (!presence::sign_message(message, config_.device_seed)) co_return out;
        if (!co_await socket->send_message(message)) co_return out;

        auto second = co_await handshake_message(inbox);
        if (!second) co_return out;
        if (const auto* e = std::get_if<presence::ErrorMsg>(&second->message)) {
            out.kind = Attempt::Kind::Refused;
            out.code = e->code;
            co_return out;
        }
        if (!std::holds_alternative<presence::PresenceAck>(second->message)) co_return out;
        out.kind = Attempt::Kind::Success;
        c.inbox = std::move(inbox);
        out.connection = std::move(c);
        established = true;
        co_return out;
    }

    asio::awaitable<bool> send(Connection& c, presence::Message message) {
        auto sent = co_await c.socket->send_message(message);
        co_return sent.ok();
    }

    presence::Message presence_message(Connection& c) {
        presence::Presence p;
        p.seq = ++c.presence_seq;
        p.state = state_;
        p.addrs = config_.addrs;
        p.ts = c.clock.now(time_->now());
        return p;
    }

    // Acts on one command while connected; an end when the connection must end.
    asio::awaitable<std::optional<End>> act_connected(Connection& c, PresenceCommand command) {
        const std::uint64_t now = c.clock.now(time_->now());
        std::optional<presence::Message> out;
        bool shutdown = false;
        std::visit(Overloaded{
                       [&](command::SendAcceptPath& m) {
                           out = presence::AcceptPath{1, m.req_id, m.session_id, std::move(m.addrs), now};
                       },
                       [&](command::SendBusy& m) { out = presence::Busy{1, m.req_id, m.reason}; },
                       [&](command::SetState& m) {
                           state_ = m.state;
                           out = presence_message(c);
                       },
                       [&](command::SetAddrs& m) {
                           config_.addrs = std::move(m.addrs);
                           out = presence_message(c);
                       },
                       [&](command::RequestRelay& m) {
                           out = presence::RelayAllocate{1, m.session_id, std::move(m.region), {}};
                       },
                       [&](command::SendAddresses& m) {
                           out = presence::Addresses{1, m.session_id, std::move(m.addrs), now, std::nullopt};
                       },
                       [&](command::SetWolInventory& m) {
                           wol_ = std::move(m.ifaces);
                           if (!wol_.empty()) out = presence::WolInfo{1, wol_};
                       },
                       [&](command::SetTempCode& m) {
                           temp_wanted_ = temp_fresh_ = m.on;
                           if (m.on)
                               out = presence::TempCodeRequest{1, false};
                           else
                               out = presence::TempCodeRevoke{1};
                       },
                       [&](command::Shutdown&) { shutdown = true; },
                   },
                   command);
        if (shutdown) {
            presence::Message bye = presence::Bye{1, presence::ByeReason::Normal};
            (void)co_await send(c, std::move(bye));
            co_return End::Stop;
        }
        if (!out) co_return std::nullopt;
        const bool is_code_request = std::holds_alternative<presence::TempCodeRequest>(*out);
        if (!co_await send(c, std::move(*out))) co_return End::Failure;
        if (is_code_request) temp_fresh_ = false;
        co_return std::nullopt;
    }

    // Acts on one command while waiting in the back-off; false for Shutdown.
    bool act_waiting(PresenceCommand& command) {
        return std::visit(Overloaded{
                              [&](command::SetState& m) { state_ = m.state; return true; },
                              [&](command::SetAddrs& m) { config_.addrs = std::move(m.addrs); return true; },
                              [&](command::SetWolInventory& m) { wol_ = std::move(m.ifaces); return true; },
                              [&](command::SetTempCode& m) { temp_wanted_ = temp_fresh_ = m.on; return true; },
                              [&](command::Shutdown&) { return false; },
                              [&](auto&) { return true; },  // requests of a connection: dropped
                          },
                          command);
    }

    // The commands keep being taken while the back-off runs; false when the task must end.
    asio::awaitable<bool> wait_backoff() {
        const auto wait = backoff_wait(backoff_, static_cast<std::uint16_t>(random_below(65'536)),
                                       std::exchange(pending_retry_after_, std::nullopt));
        const Instant deadline = time_->now() + wait;
        Select<bool> sources;
        sources.channel(
            commands_, [&](PresenceCommand command) { return act_waiting(command) ? std::nullopt : std::optional(false); },
            [] { return std::optional(false); });
        sources.timer([deadline](Instant) { return std::optional(deadline); }, [](Instant) { return std::optional(true); });
        const bool go_on = co_await next_end(sources, *time_, waker_, SelectStart::first);
        if (go_on) backoff_ = next_backoff(backoff_, timing_.backoff_unit);
        co_return go_on;
    }

    asio::awaitable<End> session(Connection& c) {
        // Connection start.
        if (!co_await send(c, presence_message(c))) co_return End::Failure;
        if (!wol_.empty()) {
            presence::Message info = presence::WolInfo{1, wol_};
            if (!co_await send(c, std::move(info))) co_return End::Failure;
        }
        if (temp_wanted_) {
            presence::Message request = presence::TempCodeRequest{1, !temp_fresh_};
            if (!co_await send(c, std::move(request))) co_return End::Failure;
            temp_fresh_ = false;
        }
        const milliseconds ping_every = timing_.ping_interval.value_or(std::chrono::duration_cast<milliseconds>(c.ping));
        const milliseconds idle = timing_.idle_timeout.value_or(ping_every * 3);
        const Instant start = time_->now();
        Instant next_ping = start + ping_every;
        Instant next_check = start + timing_.clock_check;
        Instant idle_deadline = start + idle;

        Inbox::Receiver& inbox = *c.inbox;
        ScreeningState screening{c.clock, service_start_.value_or(0), &replay_};

        using Step = Select<Due>::Step;
        Select<Due> sources;
        sources.timer([&](Instant) { return std::optional(idle_deadline); }, [](Instant) { return Due(End::Failure); });
        sources.timer([&](Instant) { return std::optional(next_check); }, [&](Instant now) -> std::optional<Due> {
            next_check += timing_.clock_check;
            if (wall_clock_jumped(c, now)) return End::ClockJump;
            return std::nullopt;
        });
        sources.timer([&](Instant) { return std::optional(next_ping); }, [&](Instant now) {
            next_ping += ping_every;
            return Due(due::Send{presence::Ping{1, ++c.ping_seq, c.clock.now(now)}});
        });
        // A closed command channel ends the connection as a shutdown does.
        sources.channel(
            commands_, [](PresenceCommand command) { return Due(due::Act{std::move(command)}); },
            [] { return Due(due::Act{command::Shutdown{}}); });
        sources.source([&](Instant now) {
            auto received = inbox.try_recv();
            if (!received) return received.error() == RecvError::closed ? Step::ended(End::Failure) : Step::idle();
            auto message = std::move(received).value();
            if (!message) return Step::ended(End::Failure);
            idle_deadline = now + idle;
            auto e = to_event(screening, now, *message);
            return e ? Step::ended(due::Emit{std::move(*e)}) : Step::handled();
        });

        for (;;) {
            Due due = co_await next_end(sources, *time_, waker_, SelectStart::random);
            const auto end = co_await carry_out(c, std::move(due));
            if (end) co_return *end;
        }
    }

    // Whether the wall clock moved more than 10 s away from the steady time since the welcome.
    bool wall_clock_jumped(const Connection& c, Instant now) const {
        const std::uint64_t expected = saturating_add(c.wall_at_welcome, whole_seconds_since(c.clock.welcome_at, now));
        const std::uint64_t wall = wall_now();
        const std::uint64_t drift = wall > expected ? wall - expected : expected - wall;
        return drift > 10;
    }

    // Awaits what a turn left to do; the connection's end, if it comes to one.
    asio::awaitable<std::optional<End>> carry_out(Connection& c, Due due) {
        if (auto* end = std::get_if<End>(&due)) co_return *end;
        if (auto* send_it = std::get_if<due::Send>(&due)) {
            if (!co_await send(c, std::move(send_it->message))) co_return End::Failure;
            co_return std::nullopt;
        }
        if (auto* act = std::get_if<due::Act>(&due)) co_return co_await act_connected(c, std::move(act->command));
        if (!co_await emit(std::move(std::get<due::Emit>(due).event))) co_return End::Stop;
        co_return std::nullopt;
    }

    PresenceClientConfig config_;
    PresenceTiming timing_;
    mpsc<PresenceCommand>::Receiver commands_;
    mpsc<PresenceEvent>::Sender events_;
    std::shared_ptr<const SteadyTime> time_;
    Waker waker_;
    presence::Bytes32 public_key_{};
    milliseconds backoff_;
    std::optional<std::uint64_t> pending_retry_after_;
    presence::PresenceState state_ = presence::PresenceState::Available;
    std::vector<presence::WolIface> wol_;
    bool temp_wanted_ = false;
    bool temp_fresh_ = false;
    std::optional<std::uint64_t> service_start_;
    ReplayCache replay_;
    Instant task_start_;
};

asio::awaitable<void> run_client(std::unique_ptr<ClientTask> task) { co_await task->run(); }

}  // namespace

PresenceClientHandle start_presence_client(const asio::any_io_executor& executor, PresenceClientConfig config,
                                           PresenceTiming timing) {
    auto [commands_tx, commands_rx] = mpsc<PresenceCommand>::bounded(presence_channel_places);
    auto [events_tx, events_rx] = mpsc<PresenceEvent>::bounded(presence_channel_places);
    const asio::any_io_executor strand = asio::make_strand(executor);
    auto task = std::make_unique<ClientTask>(strand, std::move(config), timing, std::move(commands_rx),
                                             std::move(events_tx));
    asio::co_spawn(strand, run_client(std::move(task)), asio::detached);
    return PresenceClientHandle{std::move(commands_tx), std::move(events_rx)};
}

}  // namespace zanur::rendezvous_client
