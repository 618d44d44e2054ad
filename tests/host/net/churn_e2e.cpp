// Handshake churn against the direct listener: connections from many loopback addresses of their
// own start the session handshake (over TCP, the "/vexo" WebSocket or QUIC), or QUIC handshakes
// that follow the Retry and then stall, and come back the moment the host ends them; or
// connections from addresses never used before complete the handshake and send a wrong proof.
// Once the churn has gone on for a few seconds, the independent Python controller with the
// password, from 127.0.0.1, gets its first frame within a few seconds over TCP, the WebSocket and
// QUIC; on a host where the person must accept, the prompt appears and accepting works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "fixtures/child_process.hpp"
#include "host/engine_fixture.hpp"
#include "host/net/peer_process_support.hpp"
#include "host/session/active/quic_shim.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur::churn_e2e {

using namespace std::chrono_literals;
namespace ev = host::core::event;

enum class Path { tcp, websocket, quic };

// A churn generator running: tests/peers/handshake_churn.py, or the quic-go shim in its churn
// mode; what it writes besides its status lines, its errors included, is kept in `output`.
class Churn : public test::StatusGenerator {
public:
    explicit Churn(const std::string& command) : StatusGenerator(command + " 2>&1") {}

    // Waits until `open` connections were open at once and the host answered as many (for
    // quic-retry: handshake flights): the churn holds its places. At most ~5 s of status lines.
    std::optional<Status> holding(int open) {
        std::optional<Status> s;
        for (int lines = 0; lines < 10 && (s = next()) && (s->most < open || s->answered < open); ++lines) {
        }
        return s;
    }
};

std::string python_churn(std::uint16_t port, const std::string& mode, int addresses, int per_address) {
    return std::string(test::system_python) + " " + test::peers_dir() + "/handshake_churn.py --connect 127.0.0.1:" +
           std::to_string(port) + " --mode " + mode + " --first-address 10 --addresses " + std::to_string(addresses) +
           " --per-address " + std::to_string(per_address) + " --seconds 40";
}

std::string quic_churn(std::uint16_t port, int addresses, int per_address) {
    return std::string(QUIC_CONTROLLER_SHIM) + " --limit 40s --addr 127.0.0.1:" + std::to_string(port) +
           " --churn-first 10 --churn-addresses " + std::to_string(addresses) + " --churn-per-address " +
           std::to_string(per_address);
}

// The controller's way in: the port its TCP stream reaches, kept open while it runs.
struct WayIn {
    std::optional<test::WebSocketRelay> relay;
    std::optional<test::QuicShim> shim;
    std::uint16_t port = 0;

    WayIn(Path path, std::uint16_t host_port, std::uint16_t quic_port) {
        if (path == Path::tcp) port = host_port;
        if (path == Path::websocket) port = relay.emplace(host_port).port();
        if (path == Path::quic) {
            const std::string session = shim.emplace(quic_port).value("SESSION");
            if (!session.empty()) port = static_cast<std::uint16_t>(std::stoi(session));
        }
    }
};

struct ChurnCase {
    const char* what;
    Path path;        // the controller's
    std::string mode;  // of handshake_churn.py; "quic" for the quic-go shim's churn mode
    int addresses;     // with "fresh": connections at a time
    int per_address;
    std::string extra = {};  // more options of the generator
};

void PrintTo(const ChurnCase& c, std::ostream* out) { *out << c.what; }

// Reads the generator's status lines for `d` (two a second).
std::optional<test::StatusGenerator::Status> read_for(Churn& churn, std::chrono::milliseconds d) {
    std::optional<test::StatusGenerator::Status> s;
    for (auto lines = d / 500ms; lines > 0; --lines) s = churn.next();
    return s;
}

class ChurnE2e : public ::testing::TestWithParam<ChurnCase> {};

TEST_P(ChurnE2e, AControllerGetsItsFirstFrameWithinTenSeconds) {
    const ChurnCase& c = GetParam();
    test::ServedHost served("churn");
    const std::string& password = served.password;
    ASSERT_FALSE(password.empty());
    const std::uint16_t port = served.port();
    ASSERT_TRUE(served.quic_port());
    const std::uint16_t quic_port = *served.quic_port();

    const bool fresh = c.extra.find("--fresh") != std::string::npos;
    Churn churn(c.mode == "quic" ? quic_churn(quic_port, c.addresses, c.per_address)
                                 : python_churn(c.mode == "quic-retry" ? quic_port : port, c.mode, c.addresses,
                                                c.per_address) + " " + c.extra);
    const int holding = fresh ? 1 : std::min(c.addresses * c.per_address, 16);
    const auto before = churn.holding(holding);
    ASSERT_TRUE(before) << "the churn ended before it held its places: " << churn.output;
    // Past the grace of the places the churn took first: an attack that has been going on.
    const auto warm = read_for(churn, 3s);
    ASSERT_TRUE(warm) << churn.output;

    // The controller comes three times in a row from the same address, as a technician whose
    // first tries failed would: coming again must not make it the one that gives way.
    auto last = warm;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const auto start = std::chrono::steady_clock::now();
        WayIn way(c.path, port, quic_port);
        ASSERT_NE(way.port, 0);
        const std::string out = xtest::run_program(
            test::controller_command(way.port, password,
                                     {"--name", "Tech", "--timeout", "20", "--frames", "t", "--max-frames", "1"}),
            60s);
        const auto took = std::chrono::steady_clock::now() - start;
        // The status lines written while the controller ran; the last one comes after its end.
        const auto after = read_for(churn, std::chrono::duration_cast<std::chrono::milliseconds>(took) + 500ms);

        boost::system::error_code ec;
        const auto parsed = boost::json::parse(out, ec);
        ASSERT_FALSE(ec) << out;
        const auto& report = parsed.as_object();
        EXPECT_EQ(boost::json::value_to<std::string>(report.at("outcome")), "accepted") << out;
        ASSERT_TRUE(report.contains("frames")) << "no frame: " << out;
        EXPECT_GE(report.at("frames").as_array().size(), 1u) << out;
        EXPECT_LT(took, 10s);
        // The churn held its places when the controller came, and was still there after it.
        EXPECT_GE(before->most, holding);
        ASSERT_TRUE(after) << churn.output;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        const double seconds = std::max<double>(static_cast<double>(ms) / 1000.0, 0.5);
        RecordProperty("controller_ms_" + std::to_string(attempt), static_cast<int>(ms));
        std::printf("%s, try %d: first frame in %lld ms; churn open %d, most %d, ended by the host %d (%.0f a second "
                    "while the controller came), answered %d\n",
                    c.what, attempt, static_cast<long long>(ms), after->open, after->most, after->closed,
                    (after->closed - last->closed) / seconds, after->answered);
        std::fflush(stdout);
        last = after;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Churn, ChurnE2e,
    ::testing::Values(
        ChurnCase{"ClientHellos over TCP from 16 addresses", Path::tcp, "tcp", 16, 1},
        ChurnCase{"ClientHellos over TCP from 32 addresses", Path::tcp, "tcp", 32, 1},
        ChurnCase{"ClientHellos over TCP from 64 addresses", Path::tcp, "tcp", 64, 1},
        ChurnCase{"ClientHellos over TCP, two from each of 8 addresses", Path::tcp, "tcp", 8, 2},
        ChurnCase{"ClientHellos over TCP from 32 addresses, the controller over the WebSocket", Path::websocket,
                  "tcp", 32, 1},
        ChurnCase{"ClientHellos over TCP from 64 addresses, the controller over QUIC", Path::quic, "tcp", 64, 1},
        ChurnCase{"ClientHellos over the WebSocket from 16 addresses", Path::websocket, "ws", 16, 1},
        ChurnCase{"ClientHellos over the WebSocket from 64 addresses", Path::websocket, "ws", 64, 1},
        ChurnCase{"ClientHellos over QUIC from 16 addresses", Path::quic, "quic", 16, 1},
        ChurnCase{"ClientHellos over QUIC from 64 addresses", Path::quic, "quic", 64, 1},
        ChurnCase{"ClientHellos over QUIC, two from each of 8 addresses", Path::quic, "quic", 8, 2},
        ChurnCase{"wrong proofs, 16 at a time from addresses never seen before", Path::tcp, "wrong-proof", 16, 1,
                  "--fresh"},
        ChurnCase{"wrong proofs, 16 at a time from new addresses, the controller over the WebSocket",
                  Path::websocket, "wrong-proof", 16, 1, "--fresh"},
        ChurnCase{"wrong proofs, 16 at a time from new addresses, the controller over QUIC", Path::quic,
                  "wrong-proof", 16, 1, "--fresh"},
        ChurnCase{"wrong proofs, 48 at a time from new addresses: the controller waits for a place", Path::tcp,
                  "wrong-proof", 48, 1, "--fresh"},
        ChurnCase{"ClientHellos that stall, 48 at a time from new addresses: the controller waits for a place",
                  Path::tcp, "tcp", 48, 1, "--fresh"},
        ChurnCase{"QUIC handshakes that follow the Retry and stall, 8 sockets of one address", Path::quic,
                  "quic-retry", 1, 8, "--interval 0.01"},
        ChurnCase{"QUIC handshakes that follow the Retry and stall, from 16 addresses", Path::quic, "quic-retry",
                  16, 4},
        ChurnCase{"QUIC handshakes that follow the Retry and stall, from 128 addresses", Path::quic, "quic-retry",
                  128, 2}),
    [](const ::testing::TestParamInfo<ChurnCase>& info) { return "Case" + std::to_string(info.index); });

TEST(Churn, OnAnAttendedHostThePromptAppearsAndAcceptingWorksDuringChurn) {
    struct Case {
        const char* what;
        Path path;
        std::string mode;
        int addresses;
    };
    const Case cases[] = {
        {"ClientHellos over TCP from 64 addresses", Path::tcp, "tcp", 64},
        {"ClientHellos over QUIC from 16 addresses", Path::quic, "quic", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime rt;
        auto config = test::fast_config();
        config.access.require_approval = true;
        config.access.accept_delay = 0ms;
        test::RunningHost host{test::start_engine(rt, std::move(config), test::sim_platform())};
        const std::string password = test::first_password(rt, host.started.handle.events);
        ASSERT_FALSE(password.empty());
        const std::uint16_t port = *host.started.handle.direct_port;
        ASSERT_TRUE(host.started.quic_port);
        const std::uint16_t quic_port = *host.started.quic_port;

        Churn churn(c.mode == "quic" ? quic_churn(quic_port, c.addresses, 1) : python_churn(port, c.mode, c.addresses, 1));
        ASSERT_TRUE(churn.holding(16)) << churn.output;
        ASSERT_TRUE(read_for(churn, 3s)) << churn.output;  // past the grace of the first places

        const auto start = std::chrono::steady_clock::now();
        WayIn way(c.path, port, quic_port);
        ASSERT_NE(way.port, 0);
        auto output = std::async(std::launch::async, xtest::run_program,
                                 test::controller_command(way.port, password,
                                                          {"--name", "Tech", "--timeout", "20", "--frames", "t",
                                                           "--max-frames", "1"}),
                                 60s);
        std::optional<ev::AccessRequest> asked;
        while (auto e = test::next_event(rt, host.started.handle.events)) {
            if (auto* r = std::get_if<ev::AccessRequest>(&*e)) {
                asked = *r;
                break;
            }
        }
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->request.name, "Tech");
        EXPECT_EQ(asked->request.label, "127.0.0.1");
        const auto prompt_after = std::chrono::steady_clock::now() - start;
        // A place in its grace is kept against a newcomer that holds as many: with 64 addresses
        // churning the controller may wait behind 48 of them, 6 s as places free every 2 s.
        EXPECT_LT(prompt_after, 9s);

        ASSERT_TRUE(host::core::send_command(host.started.handle.commands,
                                             host::core::command::Accept{access::PermissionSet::all()}));
        std::optional<ev::SessionStarted> session;
        while (auto e = test::next_event(rt, host.started.handle.events)) {
            if (auto* s = std::get_if<ev::SessionStarted>(&*e)) {
                session = *s;
                break;
            }
        }
        ASSERT_TRUE(session);
        EXPECT_EQ(session->name, "Tech");
        const std::string out = output.get();
        boost::system::error_code ec;
        const auto parsed = boost::json::parse(out, ec);
        ASSERT_FALSE(ec) << out;
        EXPECT_EQ(boost::json::value_to<std::string>(parsed.as_object().at("outcome")), "accepted") << out;
        ASSERT_TRUE(parsed.as_object().contains("frames")) << out;
        EXPECT_GE(parsed.as_object().at("frames").as_array().size(), 1u) << out;
        std::printf("%s: prompt after %lld ms\n", c.what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(prompt_after).count()));
        std::fflush(stdout);
    }
}

}  // namespace zanur::churn_e2e
