// Controllers with the password racing for the roster's last places: the engine on 127.0.0.1
// with its own attach decisions, a stand-in for the person that lets every joiner in as a viewer
// (as the unattended console does), and independent Python controllers reaching it over QUIC
// through the quic-go shim, each racer from a loopback address of its own, so that the host sees
// as many callers. Every racer must be either let in for good (it watches the screen) or refused
// as busy in its authentication answer: never told it is in and then sent away.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "fixtures/child_process.hpp"
#include "host/engine_fixture.hpp"
#include "host/session/active/quic_shim.hpp"

namespace zanur::roster_race_e2e {

using namespace std::chrono_literals;

constexpr int racers = 24;
constexpr std::int64_t refused_busy = static_cast<std::int64_t>(host::core::RefusalReason::Busy);

// The person at the host, as the unattended console plays it: every request accepted at once,
// every joiner let in as a viewer a moment after it is shown (the console answers on its next
// turn), which leaves time for the next joiner to queue behind it. Fulfils `started` once the
// first session started; ends when the engine's event channel closes.
boost::asio::awaitable<void> console_person(host::core::EventReceiver events, host::core::CommandSender commands,
                                            std::shared_ptr<std::promise<void>> started) {
    namespace ev = host::core::event;
    for (;;) {
        auto e = co_await events.recv();
        if (!e) co_return;
        if (std::holds_alternative<ev::AccessRequest>(*e)) {
            (void)host::core::send_command(commands, host::core::command::Accept{access::PermissionSet::all()});
        } else if (std::holds_alternative<ev::SessionStarted>(*e) && started) {
            started->set_value();
            started = nullptr;
        } else if (std::holds_alternative<ev::JoinRequest>(*e)) {
            boost::asio::steady_timer turn(co_await boost::asio::this_coro::executor, 300ms);
            co_await turn.async_wait(boost::asio::use_awaitable);
            (void)host::core::send_command(commands, host::core::command::AnswerJoin{host::core::JoinDecision::View});
        }
    }
}

// A host with the default roster of four whose person is `console_person`.
struct RacedHost {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::string password;
    std::future<void> first_session;

    RacedHost() {
        auto config = test::fast_config();
        config.access.require_approval = true;
        config.access.accept_delay = 0ms;
        started.emplace(test::start_engine(rt, std::move(config), test::sim_platform()));
        password = test::first_password(rt, started->handle.events);
        auto promise = std::make_shared<std::promise<void>>();
        first_session = promise->get_future();
        boost::asio::co_spawn(rt.context(),
                              console_person(std::move(started->handle.events), started->handle.commands, promise),
                              boost::asio::detached);
    }
    ~RacedHost() {
        if (started) (void)host::engine::api::shutdown(std::move(started->handle), 5s);
    }
};

// A controller over a shim of its own, started once the shim's session port is open: its report
// once it has ended, or the shim's output when the port never opened.
std::string over_quic(std::uint16_t quic_port, const std::string& shim_options, const std::string& password,
                      std::vector<std::string> options) {
    test::QuicShim shim(quic_port, shim_options);
    const std::string session = shim.value("SESSION");
    if (session.empty()) return "no session port: " + shim.output;
    const auto port = static_cast<std::uint16_t>(std::stoi(session));
    return xtest::run_program(test::controller_command(port, password, std::move(options)), 60s);
}

// What a racer's report says: "in" (let in, it watched the screen and left on its own), "busy"
// (refused as busy in its authentication answer), or what else happened.
std::string verdict(const std::string& out) {
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(out, ec);
    if (ec || !parsed.is_object()) return "no report";
    const auto& report = parsed.as_object();
    const auto* outcome = report.if_contains("outcome");
    if (!outcome || !outcome->is_string()) return "no outcome";
    if (*outcome == "refused") {
        const auto* reason = report.if_contains("reason");
        return reason && reason->is_int64() && reason->as_int64() == refused_busy ? "busy" : "refused, not busy";
    }
    if (*outcome != "accepted") return "neither accepted nor refused";
    if (report.contains("goodbye")) return "told it was in, then sent away";
    if (report.contains("error")) return "accepted, then an error";
    const auto* frames = report.if_contains("frames");
    if (!frames || !frames->is_array() || frames->as_array().empty()) return "accepted, but no frame";
    return "in";
}

TEST(RosterRace, EveryRacerIsLetInForGoodOrRefusedBusyInItsAnswer) {
    RacedHost host;
    ASSERT_FALSE(host.password.empty());
    ASSERT_TRUE(host.started->quic_port);
    const std::uint16_t quic_port = *host.started->quic_port;

    // The session's first controller holds one place until the host ends the session.
    auto tech = std::async(std::launch::async, over_quic, quic_port, "", host.password,
                           std::vector<std::string>{"--name", "Tech", "--timeout", "20", "--frames", "t",
                                                    "--ping-every", "1", "--watch", "40"});
    ASSERT_EQ(host.first_session.wait_for(20s), std::future_status::ready);

    // All the racers at once, each dialling as soon as its controller is ready: their proofs
    // reach the host in waves, within moments of each other. The racers let in stay a few
    // seconds, watching, so that the places they took stay taken while the others race.
    std::vector<std::future<std::string>> racing;
    for (int i = 1; i <= racers; ++i)
        racing.push_back(std::async(std::launch::async, over_quic, quic_port,
                                    "--dial-late --local-ip 127.0.1." + std::to_string(i), host.password,
                                    std::vector<std::string>{"--name", "Racer " + std::to_string(i), "--timeout", "20",
                                                             "--frames", "t", "--ping-every", "1", "--watch", "4"}));
    int in = 0, busy = 0;
    for (int i = 0; i < racers; ++i) {
        const std::string out = racing[i].get();
        const std::string v = verdict(out);
        EXPECT_TRUE(v == "in" || v == "busy") << "racer " << i + 1 << ": " << v << ": " << out;
        in += v == "in";
        busy += v == "busy";
    }
    std::printf("%d racers let in, %d refused as busy\n", in, busy);
    EXPECT_GE(in, 1);
    EXPECT_GE(busy, 1) << "the racers never filled the roster";

    ASSERT_TRUE(host::core::send_command(host.started->handle.commands, host::core::command::StopSession{}));
    const std::string out = tech.get();
    EXPECT_NE(out.find("\"outcome\": \"accepted\""), std::string::npos) << out;
}

}  // namespace zanur::roster_race_e2e
