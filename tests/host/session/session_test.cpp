// Peer sessions end to end inside the engine, over an in-memory duplex stream with a test
// controller: handshake, refusals and their reasons, lockout, replay, oversized and silent
// peers, the wait for the engine's answer and the end records.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>

#include "fixtures/eventually.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "host/net/admission.hpp"
#include "host/net/duplex_support.hpp"
#include "host/session/session.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using host::engine::EngineState;
using host::core::PeerToEngine;

struct Harness {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::shared_ptr<host::context::HostContext> context;
    std::optional<mpsc<host::net::IncomingConnection>::Sender> feed;
    std::optional<mpsc<host::core::AttachRequest>::Receiver> attaches;
    std::optional<mpsc<host::core::peer_record::ConnectionEnded>::Receiver> ends;
    std::optional<mpsc<vexo::channel::SasCode>::Receiver> active_sas;
    std::string password;

    explicit Harness(host::context::EngineConfig config = config_with_short_limits()) {
        auto [feed_tx, feed_rx] = mpsc<host::net::IncomingConnection>::unbounded();
        feed.emplace(std::move(feed_tx));
        auto platform = test::sim_platform();
        platform.listen = host::engine::FeedConfig{std::move(feed_rx)};

        auto [attach_tx, attach_rx] = mpsc<host::core::AttachRequest>::unbounded();
        auto [end_tx, end_rx] = mpsc<host::core::peer_record::ConnectionEnded>::unbounded();
        auto [sas_tx, sas_rx] = mpsc<vexo::channel::SasCode>::unbounded();
        attaches.emplace(std::move(attach_rx));
        ends.emplace(std::move(end_rx));
        active_sas.emplace(std::move(sas_rx));
        auto ctx = std::make_shared<std::promise<std::shared_ptr<host::context::HostContext>>>();
        auto ctx_future = ctx->get_future();

        host::engine::CommandLoop loop = [ctx, attach_tx, end_tx, sas_tx](host::engine::CommandLoopParts parts) mutable
            -> asio::awaitable<void> {
            // The active phase seam: report the verification words and end at once.
            parts.state.session_seams.active_phase = [sas_tx](host::session::ActiveContext& a) mutable
                -> asio::awaitable<host::session::ActiveEnd> {
                if (a.peer.sas) (void)sas_tx.try_send(*a.peer.sas);
                co_return host::session::ActiveEnd{};
            };
            ctx->set_value(parts.state.context);
            auto handlers = host::engine::default_handlers();
            handlers.peer_record = [attach_tx, end_tx](EngineState& s, PeerToEngine r, host::engine::Instant now) mutable {
                if (auto* a = std::get_if<host::core::peer_record::Attach>(&r)) {
                    (void)attach_tx.try_send(std::move(a->request));
                    return;
                }
                if (auto* e = std::get_if<host::core::peer_record::ConnectionEnded>(&r)) (void)end_tx.try_send(*e);
                host::engine::handle_peer_record(s, std::move(r), now);
            };
            co_await host::engine::run_command_loop(std::move(parts), std::move(handlers));
        };
        started.emplace(test::start_engine(rt, std::move(config), std::move(platform), std::move(loop)));
        context = ctx_future.get();
        for (;;) {
            auto e = next_event();
            if (!e) throw std::runtime_error("no password");
            if (auto* p = std::get_if<host::core::event::PasswordChanged>(&*e)) {
                password = std::string(p->password.view());
                break;
            }
        }
    }
    ~Harness() {
        if (started) host::engine::api::shutdown(std::move(started->handle), 3s);
    }

    static host::context::EngineConfig config_with_short_limits() {
        auto c = test::fast_config();
        c.handshake_timeout = 3s;
        c.refusal_delay = 300ms;
        c.attach_timeout = 5s;
        return c;
    }

    std::optional<host::core::HostEvent> next_event() { return test::next_event(rt, started->handle.events); }
    // The next event of kind E (others are skipped).
    template <class E>
    std::optional<host::core::HostEvent> event() {
        for (;;) {
            auto e = next_event();
            if (!e || std::holds_alternative<E>(*e)) return e;
        }
    }

    // Has the host draw a new password and keeps the one it then shows; false when none came.
    bool change_password() {
        if (!host::core::send_command(started->handle.commands, host::core::command::RegeneratePassword{})) return false;
        auto shown = event<host::core::event::PasswordChanged>();
        if (!shown) return false;
        password = std::string(std::get<host::core::event::PasswordChanged>(*shown).password.view());
        return true;
    }

    // `carrier` wraps the connection's transport (a test's own view of the client's end).
    using Carrier = std::function<std::unique_ptr<host::net::ByteTransport>(std::unique_ptr<host::net::ByteTransport>)>;
    test::TestController connect(std::uint8_t seed, std::string label = "10.0.0.5", const Carrier& carrier = {}) {
        auto [transport, end] = test::make_duplex(rt.context().get_executor());
        host::net::IncomingConnection c;
        c.label = std::move(label);
        c.transport = carrier ? carrier(std::move(transport)) : std::move(transport);
        if (!feed->try_send(std::move(c))) throw std::runtime_error("feed closed");
        return test::TestController(std::move(end), seed);
    }

    template <class R>
    auto take(R& rx, std::chrono::milliseconds limit = 5s) {
        using T = std::remove_cvref_t<decltype(*rx.try_recv())>;
        return test::await_on(
            rt, [&]() -> asio::awaitable<std::optional<T>> { co_return co_await rx.recv(); }, limit);
    }

    // A controller with the password: its handshake, its authentication, the waiting notice,
    // then the engine's attach request for the test to answer (none when a step failed).
    std::optional<host::core::AttachRequest> authenticated(test::TestController& ctl, const std::string& name) {
        if (!ctl.handshake()) return std::nullopt;
        ctl.authenticate(password, name);
        if (ctl.recv_sealed() != std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{2}))
            return std::nullopt;
        return take(*attaches);
    }

    // A controller with the password that the person accepts: it reads that it is in.
    ::testing::AssertionResult accepted(test::TestController& ctl, const std::string& name) {
        auto request = authenticated(ctl, name);
        if (!request) return ::testing::AssertionFailure() << "no attach request";
        if (!request->reply.send(host::core::attach_accepted)) return ::testing::AssertionFailure() << "no one took the reply";
        auto reply = ctl.recv_sealed();
        if (!reply || reply->size() < 2) return ::testing::AssertionFailure() << "no attach reply";
        if ((*reply)[1] != 1) return ::testing::AssertionFailure() << "attach reply " << int((*reply)[1]);
        return ::testing::AssertionSuccess();
    }

    // Every connection so far ended with exactly one record of the returned session task, and nothing else is owed.
    void expect_single_ends(std::size_t connections) {
        std::multiset<host::core::ConnectionId> finals;
        while (finals.size() < connections) {
            auto e = take(*ends);
            ASSERT_TRUE(e);
            if (e->origin == host::core::peer_record::EndOrigin::TaskReturned) finals.insert(e->connection);
        }
        for (host::core::ConnectionId id = 1; id <= connections; ++id) EXPECT_EQ(finals.count(id), 1u) << id;
        // A later connection that closes at once ends in its turn: a second record for an
        // earlier one would have come by then.
        auto [transport, end] = test::make_duplex(rt.context().get_executor());
        host::net::IncomingConnection later;
        later.label = "10.0.0.250";
        later.transport = std::move(transport);
        ASSERT_TRUE(feed->try_send(std::move(later)));
        end.close();
        for (;;) {
            auto e = take(*ends);
            ASSERT_TRUE(e) << "the later connection never ended";
            const bool returned = e->origin == host::core::peer_record::EndOrigin::TaskReturned;
            if (e->connection > connections && returned) break;
            EXPECT_FALSE(returned) << "a second end record for " << e->connection;
        }
    }
};

TEST(PeerSession, RightPasswordWaitsForTheEngineThenAcceptsWithTheSameWords) {
    Harness h;
    auto ctl = h.connect(0x31);
    ASSERT_TRUE(ctl.handshake());
    ctl.authenticate(h.password, "  Tech\x01 ");

    // The waiting notice, then the request the engine decides on.
    auto waiting = ctl.recv_sealed();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(*waiting, std::vector<std::uint8_t>{2});
    auto request = h.take(*h.attaches);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->label, "10.0.0.5");
    EXPECT_EQ(request->name, "Tech");
    EXPECT_EQ(request->connection, 1u);
    EXPECT_EQ(request->caller_key.size(), 8u);
    ASSERT_TRUE(request->reply.send(host::core::attach_accepted));

    auto reply = ctl.recv_sealed();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 35u);
    EXPECT_EQ((*reply)[0], 3);
    EXPECT_EQ((*reply)[1], 1);
    EXPECT_EQ((*reply)[2], 0);
    EXPECT_TRUE(ctl.server_proof_matches(std::vector<std::uint8_t>(reply->begin() + 3, reply->end())));

    auto host_sas = h.take(*h.active_sas);
    ASSERT_TRUE(host_sas);
    EXPECT_EQ(host_sas->words, ctl.sas().words);
    EXPECT_EQ(host_sas->code, ctl.sas().code);
    EXPECT_TRUE(ctl.host_closed());
    h.expect_single_ends(1);
}

TEST(PeerSession, WrongPasswordIsRefusedAfterTheDelay) {
    Harness h;
    auto ctl = h.connect(0x32);
    ASSERT_TRUE(ctl.handshake());
    const auto sent = std::chrono::steady_clock::now();
    ctl.authenticate(h.password + "x", "Eve");
    auto reply = ctl.recv_sealed();
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (std::vector<std::uint8_t>{3, 0, 1}));
    EXPECT_GE(waited, 300ms);
    EXPECT_TRUE(ctl.host_closed());

    auto refused = h.event<host::core::event::ConnectionRefused>();
    ASSERT_TRUE(refused);
    const auto& r = std::get<host::core::event::ConnectionRefused>(*refused);
    EXPECT_EQ(r.label, "10.0.0.5");
    EXPECT_EQ(r.name, "Eve");
    EXPECT_EQ(r.reason, host::core::RefusalReason::BadPassword);
    h.expect_single_ends(1);
}

TEST(PeerSession, SixthAttemptInsideTheWindowIsRefusedAsLocked) {
    auto config = Harness::config_with_short_limits();
    config.refusal_delay = 0ms;
    Harness h(std::move(config));
    for (int i = 0; i < 5; ++i) {
        auto ctl = h.connect(static_cast<std::uint8_t>(0x40 + i));
        ASSERT_TRUE(ctl.handshake());
        ctl.authenticate("wrong");
        auto reply = ctl.recv_sealed();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, (std::vector<std::uint8_t>{3, 0, 1}));
    }
    auto ctl = h.connect(0x50);
    std::optional<vexo::channel::Frame> other;
    ASSERT_FALSE(ctl.handshake(&other));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, 0x7F);
    EXPECT_EQ(other->payload, std::vector<std::uint8_t>{3});
    // Another peer is not affected.
    auto bystander = h.connect(0x51, "10.0.0.9");
    EXPECT_TRUE(bystander.handshake());
    bystander.close();

    for (int i = 0; i < 5; ++i) ASSERT_TRUE(h.event<host::core::event::ConnectionRefused>());
    auto locked = h.event<host::core::event::ConnectionRefused>();
    ASSERT_TRUE(locked);
    EXPECT_EQ(std::get<host::core::event::ConnectionRefused>(*locked).reason, host::core::RefusalReason::Locked);
    h.expect_single_ends(7);
}

// An accepted proof wipes the address's earlier failures: four wrong passwords, the right one,
// then four more wrong ones from the same address still leave it free to try again.
TEST(PeerSession, ASuccessForgetsTheAddresssFailures) {
    auto config = Harness::config_with_short_limits();
    config.refusal_delay = 0ms;
    Harness h(std::move(config));
    std::uint8_t seed = 0x60;
    auto four_wrong = [&] {
        for (int i = 0; i < 4; ++i) {
            auto ctl = h.connect(seed++);
            ASSERT_TRUE(ctl.handshake()) << "wrong attempt " << i;
            ctl.authenticate("wrong");
            EXPECT_EQ(ctl.recv_sealed(), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{3, 0, 1}));
        }
    };
    four_wrong();
    {
        auto ctl = h.connect(seed++);
        ASSERT_TRUE(h.accepted(ctl, "Tech"));
    }
    four_wrong();
    auto ctl = h.connect(seed++);
    EXPECT_TRUE(ctl.handshake());
    ctl.close();
}

TEST(PeerSession, WrongProofsFromManyAddressesLockOutNobodyElseAndKeepThePassword) {
    auto config = Harness::config_with_short_limits();
    config.refusal_delay = 0ms;
    Harness h(std::move(config));
    auto refused_once = [&](std::uint8_t seed, const std::string& label) {
        auto ctl = h.connect(seed, label);
        ASSERT_TRUE(ctl.handshake()) << label;
        ctl.authenticate("wrong");
        EXPECT_EQ(ctl.recv_sealed(), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{3, 0, 1})) << label;
    };
    for (int i = 0; i < 30; ++i) refused_once(static_cast<std::uint8_t>(0x10 + i), "10.1.0." + std::to_string(i));

    // The controller the person gave the password to still gets in, from an address of its own.
    auto ctl = h.connect(0xC0, "10.2.0.1");
    ASSERT_TRUE(h.accepted(ctl, "Tech"));

    // The engine handled every failure before this attach: none renewed the password.
    while (auto e = h.started->handle.events.try_recv())
        EXPECT_FALSE(std::holds_alternative<host::core::event::PasswordChanged>(*e));

    // A source that fails again while the burst lasts is locked at once.
    refused_once(0xD0, "10.1.0.3");
    auto again = h.connect(0xD1, "10.1.0.3");
    std::optional<vexo::channel::Frame> other;
    ASSERT_FALSE(again.handshake(&other));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->payload, std::vector<std::uint8_t>{3});
}

// A controller that connected before the password changed and then typed the one the host
// now shows proves against the verifier its handshake was offered: refused, but never counted
// as a guess, however often it happens.
TEST(PeerSession, TheShownPasswordRefusedAfterAChangeNeverCountsTowardTheLock) {
    auto config = Harness::config_with_short_limits();
    config.refusal_delay = 0ms;
    config.pbkdf2_iterations = 100'000;  // a derivation long enough to be seen
    Harness h(std::move(config));
    for (int i = 0; i < 6; ++i) {
        auto ctl = h.connect(static_cast<std::uint8_t>(0x60 + i), "10.0.0.6");
        ASSERT_TRUE(ctl.handshake());
        ASSERT_TRUE(h.change_password());
        ctl.authenticate(h.password);
        EXPECT_EQ(ctl.recv_sealed(), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{3, 0, 1})) << i;
    }
    // The address is not locked, and the password shown lets it in.
    auto ctl = h.connect(0x70, "10.0.0.6");
    ASSERT_TRUE(h.accepted(ctl, "Tech"));
}

TEST(PeerSession, AProofForAReplacedPasswordIsRefusedUnreadAndCountsNowhere) {
    auto config = Harness::config_with_short_limits();
    config.refusal_delay = 0ms;
    Harness h(std::move(config));
    // Each handshake got its ServerHello before the password changed, and proves the password it
    // was offered: right against the old verifier, but that password is no longer shown.
    for (int i = 0; i < 6; ++i) {
        const std::string before = h.password;
        auto ctl = h.connect(static_cast<std::uint8_t>(0x80 + i), "10.0.0.9");
        ASSERT_TRUE(ctl.handshake());
        ASSERT_TRUE(h.change_password());
        ctl.authenticate(before);
        EXPECT_EQ(ctl.recv_sealed(), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{3, 0, 1})) << i;
    }
    // Counted nowhere: the address is not locked, and the password shown lets it in.
    auto ctl = h.connect(0x90, "10.0.0.9");
    ASSERT_TRUE(h.accepted(ctl, "Tech"));
}

TEST(PeerSession, ARefusedProofGivesItsPlaceUpAtOnce) {
    auto config = Harness::config_with_short_limits();
    config.admission_limit = 1;
    config.refusal_delay = 2s;  // the refused one waits this long for its answer
    Harness h(std::move(config));
    auto guesser = h.connect(0xA0, "10.0.0.10");
    ASSERT_TRUE(guesser.handshake());
    guesser.authenticate("wrong");
    // While the guesser waits for its refusal, the one place is free again.
    ASSERT_TRUE(test::eventually(
        [&] { return host::net::places_held(*h.context->tables.admissions, host::net::AdmissionTable::Sessions) == 0; },
        1s));
    auto ctl = h.connect(0xA1, "10.0.0.11");
    ASSERT_TRUE(h.accepted(ctl, "Tech"));
    EXPECT_EQ(guesser.recv_sealed(), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{3, 0, 1}));
}

// A connection that finds every place held by one that may keep it (within its grace) waits for
// a place instead of being closed: here the one place's stalled holder gives way once its grace
// is over, and the waiting controller gets in.
TEST(PeerSession, AConnectionThatFindsNoPlaceWaitsForTheNextOne) {
    auto config = Harness::config_with_short_limits();
    config.admission_limit = 1;
    config.handshake_timeout = 60s;  // the stalled one would hold its place all along
    Harness h(std::move(config));
    auto stalled = h.connect(0xB0, "10.0.0.20");
    ASSERT_TRUE(test::eventually(
        [&] { return host::net::places_held(*h.context->tables.admissions, host::net::AdmissionTable::Sessions) == 1; },
        1s));
    auto ctl = h.connect(0xB1, "10.0.0.21");
    ASSERT_TRUE(h.accepted(ctl, "Tech"));
    EXPECT_TRUE(stalled.host_closed());
}

TEST(PeerSession, StalledConnectionsGiveTheirPlacesUpToAControllerThatAuthenticates) {
    auto config = Harness::config_with_short_limits();
    config.handshake_timeout = 60s;  // the stalled ones would hold their places all along
    config.admission_limit = 16;
    Harness h(std::move(config));
    // Every admission place held by connections that never say a word, four per address.
    std::vector<test::TestController> stalled;
    for (int i = 0; i < 16; ++i)
        stalled.push_back(h.connect(static_cast<std::uint8_t>(0x10 + i), "10.4.0." + std::to_string(i / 4)));

    auto ctl = h.connect(0xC0, "10.2.0.1");
    auto request = h.authenticated(ctl, "Tech");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->label, "10.2.0.1");
    // The oldest stalled connection gave its place up and was closed without a word.
    EXPECT_TRUE(stalled.front().host_closed());
    EXPECT_FALSE(stalled.front().read_frame(10ms));
    ASSERT_TRUE(request->reply.send(host::core::attach_accepted));
    auto reply = ctl.recv_sealed();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[1], 1);
}

TEST(PeerSession, ReplayedNonceIsRefused) {
    Harness h;
    auto first = h.connect(0x60);
    ASSERT_TRUE(first.handshake());
    first.close();
    auto again = h.connect(0x60);  // the same hello, nonce included
    std::optional<vexo::channel::Frame> other;
    ASSERT_FALSE(again.handshake(&other));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, 0x7F);
    EXPECT_EQ(other->payload, std::vector<std::uint8_t>{6});
    auto refused = h.event<host::core::event::ConnectionRefused>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<host::core::event::ConnectionRefused>(*refused).reason, host::core::RefusalReason::Replay);
    h.expect_single_ends(2);
}

TEST(PeerSession, OversizedOrForeignFirstFrameIsRefusedAsProtocol) {
    Harness h;
    const std::vector<std::vector<std::uint8_t>> cases{
        {0, 0, 0x10, 0x02, 1, 0, 0, 0},  // 4097 bytes announced: one above the limit before auth
        {0, 0, 0, 2, 0x10, 9},           // a sealed record before any hello
    };
    std::uint8_t seed = 0x70;
    for (const auto& bytes : cases) {
        auto ctl = h.connect(seed++);
        ctl.send_raw(bytes);
        auto refusal = ctl.read_frame();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->type, 0x7F);
        EXPECT_EQ(refusal->payload, std::vector<std::uint8_t>{7});
        EXPECT_TRUE(ctl.host_closed());
    }
    h.expect_single_ends(2);
}

TEST(PeerSession, SilentClientsTimeOutAndCountAsFailures) {
    auto config = Harness::config_with_short_limits();
    config.handshake_timeout = 300ms;
    Harness h(std::move(config));
    std::vector<test::TestController> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(h.connect(static_cast<std::uint8_t>(0x80 + i), "10.0.0.8"));
    for (auto& ctl : silent) {
        EXPECT_TRUE(ctl.host_closed(5s));
        EXPECT_FALSE(ctl.read_frame(10ms));  // nothing was written
    }
    // Four timeouts and one unreadable frame make five failures: the key is now locked.
    auto fifth = h.connect(0x90, "10.0.0.8");
    fifth.send_raw({0, 0, 0, 0});
    ASSERT_TRUE(fifth.read_frame());
    auto sixth = h.connect(0x91, "10.0.0.8");
    std::optional<vexo::channel::Frame> other;
    ASSERT_FALSE(sixth.handshake(&other));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->payload, std::vector<std::uint8_t>{3});
    h.expect_single_ends(6);
}

// A client whose end comes right behind its hello (a WebSocket's Close, a FIN written just after)
// may still be there when the engine looks before starting its session, and gone by the time the
// hello is answered: the session sends nothing, its place goes back blameless, and the address has
// paid its start and nothing more, so that its next connection is answered at once.
TEST(PeerSession, AClientGoneByTheTimeItsHelloIsAnsweredIsAnsweredNothing) {
    // The client's end is known once the host has read its hello.
    struct LeavesBehindItsHello final : test::ForwardingTransport {
        using ForwardingTransport::ForwardingTransport;
        asio::awaitable<Result<std::size_t, host::net::TransportError>> read_some(std::span<std::uint8_t> out) override {
            auto n = co_await ForwardingTransport::read_some(out);
            if (n && *n > 0) read = true;
            co_return n;
        }
        bool peer_left() override { return read; }

        std::atomic<bool> read = false;
    };
    Harness h;
    auto leaver = h.connect(0x70, "10.0.0.7", [](auto t) { return std::make_unique<LeavesBehindItsHello>(std::move(t)); });
    leaver.send_frame(1, leaver.client_hello);
    EXPECT_TRUE(leaver.host_closed(5s));
    EXPECT_FALSE(leaver.read_frame(10ms)) << "no ServerHello";
    const auto ended = h.take(*h.ends);
    ASSERT_TRUE(ended);
    EXPECT_EQ(host::net::standing_of(*h.context->tables.admissions, "10.0.0.7", host::net::AdmissionClock::now()),
              (admission::Standing{1, 0}))
        << "its start, and no failure";
    auto next = h.connect(0x71, "10.0.0.7");
    EXPECT_TRUE(h.accepted(next, "Tech"));
}

TEST(PeerSession, StopOrAnswerDuringTheWaitGetsItsReply) {
    Harness h;
    struct Case {
        std::optional<host::core::RefusalReason> answer;  // none: the engine stops the session instead
        std::vector<std::uint8_t> reply;
    };
    const Case cases[] = {
        {host::core::RefusalReason::Busy, {3, 0, 5}},
        {host::core::RefusalReason::BadPassword, {3, 0, 1}},  // refused with the engine's reason
        {std::nullopt, {3, 0, 2}},                            // stopped: refused by the user
    };
    std::uint8_t seed = 0xA0;
    for (const auto& c : cases) {
        auto ctl = h.connect(seed++);
        ASSERT_TRUE(ctl.handshake());
        ctl.authenticate(h.password);
        ASSERT_EQ(ctl.recv_sealed(), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{2}));
        auto request = h.take(*h.attaches);
        ASSERT_TRUE(request);
        if (c.answer) {
            ASSERT_TRUE(request->reply.send(*c.answer));
        } else {
            // Stopping the engine sends the waiting session Stop {2, 7}.
            host::engine::api::shutdown(std::move(h.started->handle), 3s);
            h.started.reset();
        }
        EXPECT_EQ(ctl.recv_sealed(), std::optional<std::vector<std::uint8_t>>(c.reply));
        EXPECT_TRUE(ctl.host_closed());
    }
}

}  // namespace
}  // namespace zanur
