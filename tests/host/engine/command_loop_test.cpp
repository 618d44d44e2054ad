// The engine's command loop: one item per turn, the stop causes, the shutdown sequence (also
// after a failed handler), the tick, the password verifier task and the local-activity probe.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "host/engine/access_effects.hpp"
#include "host/engine/activity.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using host::engine::EngineState;

// An engine whose command loop runs with handlers the test adjusts, and which hands the test
// its shared record.
struct LoopEngine {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::shared_ptr<host::context::HostContext> context;

    void start(std::function<void(host::engine::LoopHandlers&)> adjust = {},
               std::function<void(host::engine::CommandLoopParts&)> prepare = {},
               host::context::EngineConfig config = test::fast_config()) {
        auto [ctx_tx, ctx_rx] = oneshot<std::shared_ptr<host::context::HostContext>>::channel();
        auto ctx_tx_shared = std::make_shared<decltype(ctx_tx)>(std::move(ctx_tx));
        host::engine::CommandLoop loop = [=](host::engine::CommandLoopParts parts) -> asio::awaitable<void> {
            auto handlers = host::engine::default_handlers();
            if (adjust) adjust(handlers);
            if (prepare) prepare(parts);
            (void)ctx_tx_shared->send(parts.state.context);
            co_await host::engine::run_command_loop(std::move(parts), std::move(handlers));
        };
        auto r = test::await_on(
            rt, [&]() { return host::engine::run(std::move(config), test::sim_platform(), rt, std::move(loop)); }, 20s);
        ASSERT_TRUE(r) << r.error().text;
        started.emplace(std::move(r).value());
        context = test::await_on(rt, [&]() -> asio::awaitable<std::optional<std::shared_ptr<host::context::HostContext>>> {
            co_return co_await ctx_rx.recv();
        }).value();
    }
    host::engine::EngineHandle& handle() { return started->handle; }

    // Stops the engine (once); a test that ends early still leaves nothing running.
    host::engine::StopOutcome stop(std::chrono::milliseconds limit = 3s) {
        if (!started) return {};
        auto out = host::engine::api::shutdown(std::move(started->handle), limit);
        started.reset();
        return out;
    }
    ~LoopEngine() { stop(); }

    // Host events until (and including) the first of kind `Last`.
    template <class Last>
    std::vector<host::core::HostEvent> events_until() {
        std::vector<host::core::HostEvent> out;
        for (;;) {
            auto e = test::next_event(rt, handle().events);
            if (!e) return out;
            const bool last = std::holds_alternative<Last>(*e);
            out.push_back(std::move(*e));
            if (last) return out;
        }
    }
};

TEST(CommandLoop, FailedHandlerStillRunsTheShutdownAndIsNotANormalStop) {
    auto [session_tx, session_rx] = mpsc<host::core::EngineToPeer>::unbounded();
    auto shared_tx = std::make_shared<host::core::SessionSender>(std::move(session_tx));
    LoopEngine e;
    e.start([&](host::engine::LoopHandlers& h) {
        h.command = [shared_tx](EngineState& s, host::core::EngineCommand c, host::engine::Instant) {
            if (std::holds_alternative<host::core::command::Kick>(c)) {
                s.sessions.emplace(7, host::engine::SessionEntry{*shared_tx, nullptr});
                return;
            }
            throw std::logic_error("invariant rompu");
        };
    });
    ASSERT_TRUE(host::core::send_command(e.handle().commands, host::core::command::Kick{"p"}));
    ASSERT_TRUE(host::core::send_command(e.handle().commands, host::core::command::ReclaimControl{}));
    ASSERT_TRUE(e.handle().task.wait_for(5s));

    // The live session was told to stop as the engine stopped, keys were released (the
    // release is stamped as injected input), the workers are gone, and HostEvent 30 came last.
    auto stop = session_rx.try_recv();
    ASSERT_TRUE(stop);
    const auto& s = std::get<host::core::to_peer::Stop>(*stop);
    EXPECT_EQ(s.goodbye, host::core::GoodbyeCode::EngineStopped);
    EXPECT_EQ(s.reason, host::core::SessionEndReason::EngineStopped);
    {
        std::lock_guard g(e.context->services.input->activity_lock);
        EXPECT_TRUE(e.context->services.input->last_injected);
    }
    EXPECT_EQ(test::thread_names().count("zanur-capture"), 0u);
    auto events = e.events_until<host::core::event::EngineStopped>();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<host::core::event::EngineStopped>(events.back()));

    auto outcome = e.stop(1s);
    EXPECT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.fault);
    EXPECT_EQ(*outcome.fault, "invariant rompu");
}

TEST(CommandLoop, CommandsBehindTheStopAreNeverHandled) {
    auto [seen_tx, seen_rx] = mpsc<int>::unbounded();
    auto seen = std::make_shared<mpsc<int>::Sender>(std::move(seen_tx));
    LoopEngine e;
    e.start([seen](host::engine::LoopHandlers& h) {
        h.command = [seen](EngineState&, host::core::EngineCommand c, host::engine::Instant) { (void)seen->try_send(host::core::tag(c)); };
    });
    ASSERT_TRUE(host::core::send_command(e.handle().commands, host::core::command::AnswerJoin{}));
    ASSERT_TRUE(host::core::send_command(e.handle().commands, host::core::command::Shutdown{}));
    // The loop may already have taken the stop and closed its commands: then the send fails,
    // which is as good as a command that is never handled.
    (void)host::core::send_command(e.handle().commands, host::core::command::Kick{});
    ASSERT_TRUE(e.handle().task.wait_for(5s));
    std::vector<int> tags;
    while (auto t = seen_rx.try_recv()) tags.push_back(*t);
    EXPECT_EQ(tags, std::vector<int>{host::core::tag_of<host::core::command::AnswerJoin>()});
    auto outcome = e.stop(1s);
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.fault);
}

TEST(CommandLoop, ClosedFailureChannelIsLeftAloneWhileTheOthersAreServed) {
    // The engine first: the receiver's waits leave a timer on its runtime, which must outlive it.
    LoopEngine e;
    auto [ticks_tx, ticks_rx] = mpsc<std::uint32_t>::unbounded();
    auto ticks = std::make_shared<mpsc<std::uint32_t>::Sender>(std::move(ticks_tx));
    e.start(
        [ticks](host::engine::LoopHandlers& h) {
            h.tick = [ticks](EngineState& s, std::uint32_t n, host::engine::Instant now) {
                (void)ticks->try_send(n);
                host::engine::on_tick(s, n, now);
            };
        },
        [](host::engine::CommandLoopParts& parts) {
            auto [tx, rx] = mpsc<platform::PlatformError>::unbounded();
            parts.capture_failures = std::move(rx);  // its only sender is gone at once
        });

    const auto wall_before = std::chrono::steady_clock::now();
    const auto cpu_before = test::thread_cpu_time("zanur-host");
    // The first tick comes at once, numbered 1; the next one a second later.
    auto first = test::await_on(e.rt, [&]() -> asio::awaitable<std::optional<std::uint32_t>> {
        co_return co_await ticks_rx.recv();
    });
    EXPECT_EQ(first, 1u);
    auto second = test::await_on(e.rt, [&]() -> asio::awaitable<std::optional<std::uint32_t>> {
        co_return co_await ticks_rx.recv();
    });
    EXPECT_EQ(second, 2u);
    // A loop spinning on the closed channel would keep a runtime thread busy for that second.
    // Only the runtime's threads count, as a share of the time that passed: the process's other
    // threads and a slow build (sanitizers) or a loaded machine do not make it fail.
    const auto cpu = test::thread_cpu_time("zanur-host") - cpu_before;
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wall_before);
    EXPECT_LT(cpu, wall / 2) << cpu.count() << " µs of processor time in " << wall.count() << " µs";

    auto outcome = e.stop(3s);
    EXPECT_TRUE(outcome.finished);
}

TEST(CommandLoop, ExpiredPasswordIsReplacedAndItsVerifierPublished) {
    auto config = test::fast_config();
    config.access.password_lifetime = 1ms;
    LoopEngine e;
    e.start({}, {}, std::move(config));
    auto first = e.events_until<host::core::event::PasswordChanged>();
    ASSERT_TRUE(std::holds_alternative<host::core::event::PasswordChanged>(first.back()));

    // Every tick replaces the password (each lives 1 ms), so on a busy machine the verifier
    // the test reads may already be that of a later password: any password announced after
    // the start-up one will do, but the start-up one's never does.
    const std::string startup(std::get<host::core::event::PasswordChanged>(first.back()).password.view());
    std::vector<std::string> replacements;
    auto verifier = e.context->links.verifier;
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
        while (auto event = e.handle().events.try_recv())
            if (auto* changed = std::get_if<host::core::event::PasswordChanged>(&*event))
                replacements.emplace_back(changed->password.view());
        auto v = verifier.get();
        for (const auto& password : replacements) {
            ASSERT_NE(password, startup);
            auto key = vexo::channel::pbkdf2_hmac_sha256(vexo::channel::bytes_of(password), v->salt, v->iterations);
            ASSERT_TRUE(key);
            if (v->key.equals(key->span())) return;
        }
    }
    FAIL() << replacements.size() << " passwords replaced the start-up one, but the verifier of none of them was published";
}

// The password reaches the screen only once the host accepts it: when PasswordChanged arrives,
// the published verifier is already that password's.
TEST(CommandLoop, APasswordIsAnnouncedOnlyOnceItsVerifierIsPublished) {
    auto config = test::fast_config();
    config.pbkdf2_iterations = 100'000;  // a derivation long enough to be seen
    LoopEngine e;
    e.start({}, {}, std::move(config));
    auto verifier = e.context->links.verifier;
    auto accepts = [&](const host::core::HostEvent& event) {
        const auto password = std::string(std::get<host::core::event::PasswordChanged>(event).password.view());
        const auto v = verifier.get();
        auto key = vexo::channel::pbkdf2_hmac_sha256(vexo::channel::bytes_of(password), v->salt, v->iterations);
        return key && v->key.equals(key->span());
    };
    EXPECT_TRUE(accepts(e.events_until<host::core::event::PasswordChanged>().back()));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(host::core::send_command(e.handle().commands, host::core::command::RegeneratePassword{}));
        auto events = e.events_until<host::core::event::PasswordChanged>();
        ASSERT_TRUE(std::holds_alternative<host::core::event::PasswordChanged>(events.back()));
        EXPECT_TRUE(accepts(events.back())) << i;
    }
}

TEST(VerifierTask, OlderDerivationFinishingLastIsDiscarded) {
    LoopEngine e;
    e.start();
    auto publisher = std::make_shared<watch<host::core::SharedVerifier>::Sender>(
        watch<host::core::SharedVerifier>::channel(nullptr).first);
    auto reader = publisher->subscribe();
    auto latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto job = [&](std::string pw, std::uint64_t generation) {
        host::engine::VerifierJob j;
        j.password = host::core::WipedText(std::move(pw));
        j.iterations = 10;
        j.generation = generation;
        j.latest = latest;
        j.publisher = publisher;
        j.context = e.context;
        return j;
    };
    host::engine::run_verifier_job(job("second", 2));
    host::engine::run_verifier_job(job("first", 1));
    auto v = reader.get();
    ASSERT_TRUE(v);
    auto expected = vexo::channel::pbkdf2_hmac_sha256(vexo::channel::bytes_of("second"), v->salt, 10);
    EXPECT_TRUE(v->key.equals(expected->span()));
    EXPECT_EQ(latest->load(), 2u);

    // A failed derivation keeps the published verifier, refuses new sessions and tells the user.
    host::engine::VerifierJob failing = job("third", 3);
    failing.iterations = 0;
    host::engine::run_verifier_job(std::move(failing));
    EXPECT_EQ(reader.get(), v);
    EXPECT_FALSE(e.context->tables.accepting_sessions.load());
    auto events = e.events_until<host::core::event::Notice>();
    const auto& notice = std::get<host::core::event::Notice>(events.back());
    EXPECT_EQ(notice.kind, host::core::event::NoticeKind::Password);
    EXPECT_EQ(notice.text, "calcul du vérificateur impossible");
    e.stop(3s);
}

TEST(ActivityProbe, LocalInputOnlyWhenNewAndNotTheHostsOwn) {
    host::input::InputContext input;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_FALSE(host::engine::sample_activity(input, std::nullopt, t0));          // cannot tell: not activity
    EXPECT_TRUE(host::engine::sample_activity(input, 500ms, t0));                  // first known input
    EXPECT_FALSE(host::engine::sample_activity(input, 600ms, t0 + 100ms));         // the same input, older idle
    EXPECT_TRUE(host::engine::sample_activity(input, 0ms, t0 + 200ms));            // typing goes on
    {
        std::lock_guard g(input.activity_lock);
        input.last_injected = t0 + 1000ms;
    }
    EXPECT_FALSE(host::engine::sample_activity(input, 0ms, t0 + 1060ms));          // within 60 ms of an injection
    EXPECT_TRUE(host::engine::sample_activity(input, 0ms, t0 + 1062ms));
}

struct FixedIdle final : host::context::ActivityProbe {
    std::optional<std::chrono::milliseconds> idle_time() override { return std::chrono::milliseconds(0); }
};

TEST(ActivityProbe, TaskReportsLocalActivityAsCommandNine) {
    LoopEngine e;  // before the channel, whose receiver leaves a timer on the engine's runtime
    auto [tx, rx] = mpsc<host::core::EngineCommand>::unbounded();
    e.start();
    asio::co_spawn(e.rt.context().get_executor(),
                   host::engine::run_activity_probe(5ms, std::make_shared<FixedIdle>(), e.context, tx.downgrade()),
                   asio::detached);
    auto c = test::await_on(e.rt, [&]() -> asio::awaitable<std::optional<host::core::EngineCommand>> {
        co_return co_await rx.recv();
    });
    ASSERT_TRUE(c);
    EXPECT_TRUE(std::holds_alternative<host::core::command::LocalActivity>(*c));
    // Once the only strong sender is gone the task ends at its next report.
    { auto gone = std::move(tx); }
    e.stop(3s);
}

}  // namespace
}  // namespace zanur
