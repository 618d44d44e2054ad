// Over loopback TCP, the independent Python controller reaches the host's wait for the local
// decision through the engine's real listener, is let in, and shows the same six words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "fixtures/child_process.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "host/session/session.hpp"
#include "vexo/channel/identity.hpp"

extern char** environ;

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

std::string run_controller(std::vector<std::string> args) { return xtest::run_program(std::move(args), 30s); }

TEST(SessionOverTcp, PythonControllerWaitsForTheDecisionAndSharesTheWords) {
    auto [attach_tx, attach_rx] = mpsc<host::core::AttachRequest>::unbounded();
    auto [sas_tx, sas_rx] = mpsc<vexo::channel::SasCode>::unbounded();
    host::engine::CommandLoop loop = [attach_tx, sas_tx](host::engine::CommandLoopParts parts) mutable -> asio::awaitable<void> {
        parts.state.session_seams.active_phase = [sas_tx](host::session::ActiveContext& a) mutable
            -> asio::awaitable<host::session::ActiveEnd> {
            if (a.peer.sas) (void)sas_tx.try_send(*a.peer.sas);
            co_return host::session::ActiveEnd{};
        };
        auto handlers = host::engine::default_handlers();
        handlers.peer_record = [attach_tx](host::engine::EngineState& s, host::core::PeerToEngine r, host::engine::Instant now) mutable {
            if (auto* a = std::get_if<host::core::peer_record::Attach>(&r)) {
                (void)attach_tx.try_send(std::move(a->request));
                return;
            }
            host::engine::handle_peer_record(s, std::move(r), now);
        };
        co_await host::engine::run_command_loop(std::move(parts), std::move(handlers));
    };
    auto config = test::fast_config();
    OsRandom random;
    config.identity = std::make_shared<const vexo::channel::HostIdentity>(vexo::channel::generate_host_identity(random).value());

    Runtime rt;
    auto started = test::await_on(
        rt, [&]() { return host::engine::run(std::move(config), test::sim_platform(), rt, std::move(loop)); }, 20s);
    ASSERT_TRUE(started) << started.error().text;
    auto& handle = started->handle;
    std::string password;
    password = test::first_password(rt, handle.events);
    ASSERT_FALSE(password.empty());

    auto output = std::async(std::launch::async, run_controller,
                             test::controller_command(*handle.direct_port, password,
                                                      {"--name", "Tech", "--timeout", "10"}));
    // The session asks the engine once the controller has proved the password.
    auto request = test::await_on(rt, [&]() -> asio::awaitable<std::optional<host::core::AttachRequest>> {
        co_return co_await attach_rx.recv();
    }, 20s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->label, "127.0.0.1");
    EXPECT_EQ(request->name, "Tech");
    ASSERT_TRUE(request->reply.send(host::core::attach_accepted));

    const std::string text = output.get();
    EXPECT_NE(text.find("\"outcome\": \"accepted\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"waited\": true"), std::string::npos) << text;
    auto host_sas = test::await_on(rt, [&]() -> asio::awaitable<std::optional<vexo::channel::SasCode>> {
        co_return co_await sas_rx.recv();
    });
    ASSERT_TRUE(host_sas);
    std::string words = "\"words\": [";
    for (std::size_t i = 0; i < host_sas->words.size(); ++i)
        words += (i ? ", \"" : "\"") + host_sas->words[i] + "\"";
    words += "]";
    EXPECT_NE(text.find(words), std::string::npos) << text << "\nhost: " << words;
    EXPECT_NE(text.find("\"code\": \"" + host_sas->code + "\""), std::string::npos) << text;

    const auto stop = host::engine::api::shutdown(std::move(started->handle), 3s);
    EXPECT_TRUE(stop.finished);
    EXPECT_FALSE(stop.fault);
}

}  // namespace
}  // namespace zanur
