// Handshake churn against the direct listener: connections from many loopback addresses of their
// own start the session handshake (over TCP, the "/vexo" WebSocket or QUIC), or QUIC handshakes
// that follow the Retry and then stall, and come back the moment the host ends them; or silent
// connections that each address renews just inside the grace of its wait for a first byte; or
// connections from addresses never used before complete the handshake and send a wrong proof, or
// stall after their ClientHello, or follow the Retry and stall their QUIC handshakes; and beside
// one of them, web requests that never end from addresses never used before, taking the web
// server's places as their grace runs out.
// Once the churn has gone on for a few seconds, the independent Python controller with the
// password, from 127.0.0.1, gets its first frame within 10 s of its try over TCP, the WebSocket and
// QUIC, the host's safety delay before its verdict included, as a person would see it; so does a
// controller whose try just before failed, as a person's who mistyped the password or gave up
// waiting; on a host where the person must accept, the prompt appears and accepting works.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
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

const char* name(Path path) {
    switch (path) {
        case Path::tcp: return "TCP";
        case Path::websocket: return "the WebSocket";
        case Path::quic: return "QUIC";
    }
    return "?";
}

// What the controller does on a try.
enum class Attempt {
    proves,          // gives the password and waits for its first frame
    wrong_password,  // gives a wrong one, as a person who mistyped it: refused
    gives_up,        // closes after 2 s without an answer, as a person tired of waiting, and
                     // tries again 3 s later
};

struct Try {
    Path path;
    Attempt attempt = Attempt::proves;
};

// The controller's tries, one after the other from 127.0.0.1, each over its path.
using Tries = std::vector<Try>;

// Three tries in a row over one path, as a technician whose first tries failed would: coming
// again must not make it the one that gives way.
Tries thrice(Path path) { return {{path}, {path}, {path}}; }
// One try over each path, one after the other on one host under one churn.
Tries each_path() { return {{Path::tcp}, {Path::websocket}, {Path::quic}}; }
// A try that failed, then one that proves the password over the same path: one failure of its
// address must not put the person behind every stranger.
Tries after(Attempt failed, Path path) { return {{path, failed}, {path}}; }

// The host runs in this process, and its sockets are not close-on-exec: a program started here
// would hold a copy of every connection the host had then, and a connection the host closes would
// stay open for its peer as long as that program runs (a displaced attacker would never see its
// end, and the churn would stop while a controller tries). Called before a program is started.
void close_on_exec_all() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd <= 2) continue;
        if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// A churn generator running: tests/peers/handshake_churn.py, or the quic-go shim in its churn
// mode; what it writes besides its status lines, its errors included, is kept in `output`.
class Churn : public test::StatusGenerator {
public:
    explicit Churn(const std::string& command) : StatusGenerator(alone(command) + " 2>&1") {}

    // Waits until `open` connections were open at once and, unless they are `silent`, the host
    // answered as many (for quic-retry: handshake flights): the churn holds its places. At most
    // ~5 s of status lines.
    std::optional<Status> holding(int open, bool silent) {
        std::optional<Status> s;
        for (int lines = 0; lines < 10 && (s = next()) && (s->most < open || (!silent && s->answered < open));
             ++lines) {
        }
        return s;
    }

private:
    static const std::string& alone(const std::string& command) {
        close_on_exec_all();
        return command;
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
        close_on_exec_all();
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
    Tries tries;       // the controller's
    std::string mode;  // of handshake_churn.py; "quic" for the quic-go shim's churn mode
    int addresses;     // with "fresh": connections at a time (quic-retry: see its --rate)
    int per_address;
    std::string extra = {};  // more options of the generator
    int web = 0;             // beside it, request heads that never end, this many at a time from new addresses
};

void PrintTo(const ChurnCase& c, std::ostream* out) { *out << c.what; }

// When the controller's first frame arrived, counted from `start`: it stamps each frame with the
// monotonic clock, the one steady_clock reads.
std::optional<std::chrono::milliseconds> first_frame_after(const boost::json::object& report,
                                                           std::chrono::steady_clock::time_point start) {
    const auto* frames = report.if_contains("frames");
    if (!frames || !frames->is_array() || frames->as_array().empty()) return std::nullopt;
    const auto* received = frames->as_array().front().as_object().if_contains("received");
    if (!received || !received->is_number()) return std::nullopt;
    const std::chrono::duration<double> at(received->to_number<double>());
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - start.time_since_epoch());
}

// How a try ended, from the controller's report: its outcome, when its first frame came, and for
// one that gave up, whether the host's hello had come (else it gave up while it waited for a place).
std::string outcome_of(const std::string& out, std::chrono::steady_clock::time_point start) {
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(out, ec);
    if (ec || !parsed.is_object()) return "no report";
    const auto& report = parsed.as_object();
    const auto* outcome = report.if_contains("outcome");
    std::string text = outcome && outcome->is_string() ? std::string(outcome->as_string()) : "?";
    if (const auto first = first_frame_after(report, start)) {
        text += ", first frame after " + std::to_string(first->count()) + " ms";
    }
    if (const auto* error = report.if_contains("error"); error && error->is_string()) {
        text += std::string(" (") + error->as_string().c_str() +
                (report.contains("hello") ? ", after the host's hello)" : ", before the host's hello)");
    }
    return text;
}

// Reads the generator's status lines for `d` (two a second).
std::optional<test::StatusGenerator::Status> read_for(Churn& churn, std::chrono::milliseconds d) {
    std::optional<test::StatusGenerator::Status> s;
    for (auto lines = d / 500ms; lines > 0; --lines) s = churn.next();
    return s;
}

// A generator beside the churn, whose status lines are read as they come due (two a second), so
// that its latest one is at hand without waiting for the next.
struct Beside {
    explicit Beside(const std::string& command) : churn(command) {}

    std::optional<test::StatusGenerator::Status> next() {
        auto s = churn.next();
        if (s) {
            ++read;
            last = s;
        }
        return s;
    }
    std::optional<test::StatusGenerator::Status> latest() {
        const auto due = (std::chrono::steady_clock::now() - started) / 500ms - 1;
        while (read < due && next()) {
        }
        return last;
    }
    // Waits (at most ~10 s) until the host has ended none of its connections for `quiet`.
    bool still(std::chrono::milliseconds quiet) {
        auto since = last;
        int quiet_lines = 0;
        for (int lines = 0; lines < 20 && next(); ++lines) {
            if (since && last->closed == since->closed) {
                if (++quiet_lines >= quiet / 500ms) return true;
            } else {
                since = last;
                quiet_lines = 0;
            }
        }
        return false;
    }

    Churn churn;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int read = 0;
    std::optional<test::StatusGenerator::Status> last;
};

// The person at the host as the program's console stands in for them when it runs unattended:
// every request accepted once the safety delay after it is over (the host answers an earlier
// accept with the time left). What it shows is kept for the test: the password, which the host
// draws anew as a session ends, and whether a session runs.
struct Console {
    std::mutex mutex;
    std::string password;
    int sessions_ended = 0;
    // Set at a session's end, cleared when the new password is shown: the host renews it after
    // every session, once its verifier is derived (a moment after the end).
    bool renewing = false;

    // The password shown once `sessions` sessions have ended and the password was renewed after
    // the last of them; empty when that did not happen within `limit`.
    std::string password_after(int sessions, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (sessions_ended >= sessions && !renewing) return password;
            }
            if (std::chrono::steady_clock::now() >= until) return {};
            std::this_thread::sleep_for(20ms);
        }
    }
};

boost::asio::awaitable<void> unattended_console(host::core::EventReceiver events, host::core::CommandSender commands,
                                                std::shared_ptr<Console> console) {
    for (;;) {
        auto e = co_await events.recv();
        if (!e) co_return;
        if (co_await test::accept_when_asked(*e, commands)) continue;
        if (auto* changed = std::get_if<ev::PasswordChanged>(&*e)) {
            std::lock_guard lock(console->mutex);
            console->password = std::string(changed->password.view());
            console->renewing = false;
        } else if (std::holds_alternative<ev::SessionEnded>(*e)) {
            std::lock_guard lock(console->mutex);
            ++console->sessions_ended;
            console->renewing = true;
        }
    }
}

// The attacked host as test::ServedHost serves it, but with the password's own key derivation
// (the verifier's default iterations, not the few of the other tests): the controller then takes
// as long as a real one from the host's hello to its proof, tens of milliseconds in which a place
// handed to the next newcomer is lost. And as the program's console lets a controller in, the
// verdict comes only once the safety delay after the request is over (about 5 s): "within 10 s"
// here is what a person sees, the delay included.
struct AttackedHost {
    static host::context::EngineConfig config() {
        auto c = test::fast_config();
        c.pbkdf2_iterations.reset();
        c.access.require_approval = true;  // with the default accept delay
        return c;
    }
    static host::engine::HostPlatform platform(const test::TempFolder& folder) {
        test::fill_web_root(folder);
        auto p = test::sim_platform();
        std::get<host::net::ListenSettings>(p.listen).web_root = folder / "root";
        return p;
    }

    explicit AttackedHost(const std::string& name)
        : folder(name), host{test::start_engine(rt, config(), platform(folder))} {
        console->password = test::first_password(rt, host.started.handle.events);
        auto person = unattended_console(std::move(host.started.handle.events), host.started.handle.commands, console);
        boost::asio::co_spawn(rt.context(), std::move(person), boost::asio::detached);
    }

    // The password a controller must give after `sessions` sessions: the one the host showed
    // after the last of them ended. Asked at once after a controller left, the host may not have
    // ended its session yet, or not renewed the password.
    std::string password(int sessions = 0) { return console->password_after(sessions, 10s); }

    test::TempFolder folder;
    Runtime rt;
    test::RunningHost host;
    std::shared_ptr<Console> console = std::make_shared<Console>();
};

class ChurnE2e : public ::testing::TestWithParam<ChurnCase> {};

TEST_P(ChurnE2e, AControllerGetsItsFirstFrameWithinTenSeconds) {
    const ChurnCase& c = GetParam();
    AttackedHost served("churn");
    ASSERT_FALSE(served.password().empty());
    const std::uint16_t port = *served.host.started.handle.direct_port;
    ASSERT_TRUE(served.host.started.quic_port);
    const std::uint16_t quic_port = *served.host.started.quic_port;

    const bool fresh = c.extra.find("--fresh") != std::string::npos;
    const bool silent = c.mode == "refresh";
    Churn churn(c.mode == "quic" ? quic_churn(quic_port, c.addresses, c.per_address)
                                 : python_churn(c.mode == "quic-retry" ? quic_port : port, c.mode, c.addresses,
                                                c.per_address) + " " + c.extra);
    const int holding = fresh ? 1 : std::min(c.addresses * c.per_address, 16);
    const auto before = churn.holding(holding, silent);
    ASSERT_TRUE(before) << "the churn ended before it held its places: " << churn.output;
    // Its addresses start far from the session churn's, so that neither uses the other's.
    std::optional<Beside> web;
    if (c.web > 0) {
        web.emplace(python_churn(port, "web", c.web, 1) + " --fresh --fresh-from 127.64.0.1");
        std::optional<test::StatusGenerator::Status> s;
        while (web->read < 10 && (s = web->next()) && s->most < c.web) {
        }
        ASSERT_TRUE(s && s->most >= c.web) << "the web churn did not open its connections: " << web->churn.output;
    }
    // Past the grace of the places the churn took first: an attack that has been going on.
    // Stalled ClientHellos from new addresses take the places in waves one grace (2 s) apart from
    // the churn's start: the controller comes between two waves, as at almost any moment, and not
    // with one, where 3 s and the controller's own start would bring it. Addresses that renew
    // their silent connections every 0.9 s hold as many places as one address may (8) only from
    // their eighth on: the controller comes once they fill the table.
    const auto warm = read_for(churn, silent ? 9s : fresh && c.mode == "tcp" ? 4s : 3s);
    ASSERT_TRUE(warm) << churn.output;

    // The controller comes again and again from the same address, the first try at once and
    // each next one as the last ends.
    auto last = warm;
    std::optional<test::StatusGenerator::Status> web_last;
    int sessions = 0;  // the tries let in so far, each a session that ends with the try
    for (std::size_t t = 0; t < c.tries.size(); ++t) {
        const int attempt = static_cast<int>(t) + 1;
        const auto [path, what] = c.tries[t];
        SCOPED_TRACE("attempt " + std::to_string(attempt) + " over " + name(path));
        std::string password = served.password(sessions);
        ASSERT_FALSE(password.empty()) << "no new password after session " << sessions;
        if (what == Attempt::wrong_password) password += "x";
        const auto start = std::chrono::steady_clock::now();
        WayIn way(path, port, quic_port);
        ASSERT_NE(way.port, 0);
        close_on_exec_all();
        const std::string out = xtest::run_program(
            test::controller_command(way.port, password,
                                     {"--name", "Tech", "--timeout", what == Attempt::gives_up ? "2" : "20",
                                      "--frames", "t", "--max-frames", "1"}),
            60s);
        const auto took = std::chrono::steady_clock::now() - start;
        // The status lines written while the controller ran; the last one comes after its end.
        const auto after = read_for(churn, std::chrono::duration_cast<std::chrono::milliseconds>(took) + 500ms);
        ASSERT_TRUE(after) << "the churn ended before the controller: " << churn.output;
        // Told before the checks, so that a failed try says how long it took and what the churn did.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        const double seconds = std::max<double>(static_cast<double>(ms) / 1000.0, 0.5);
        RecordProperty("controller_ms_" + std::to_string(attempt), static_cast<int>(ms));
        std::printf("%s, try %d over %s: %s; ended in %lld ms; churn open %d, most %d, ended by the host %d (%.0f a "
                    "second while the controller came), answered %d\n",
                    c.what, attempt, name(path), outcome_of(out, start).c_str(), static_cast<long long>(ms),
                    after->open, after->most, after->closed, (after->closed - last->closed) / seconds,
                    after->answered);
        if (web) {
            const auto now = web->latest();
            ASSERT_TRUE(now) << web->churn.output;
            std::printf("  web churn open %d, most %d, ended by the host %d (%.0f a second)\n", now->open, now->most,
                        now->closed, (now->closed - (web_last ? web_last->closed : 0)) / seconds);
            web_last = now;
        }
        std::fflush(stdout);

        boost::system::error_code ec;
        const auto parsed = boost::json::parse(out, ec);
        ASSERT_FALSE(ec) << out;
        const auto& report = parsed.as_object();
        const bool accepted = boost::json::value_to<std::string>(report.at("outcome")) == "accepted";
        if (accepted) ++sessions;
        // The churn held its places when the controller came.
        EXPECT_GE(before->most, holding);
        last = after;
        if (what == Attempt::wrong_password) {
            // Served from the line and refused: a failure of its address, not a wait that ran out.
            EXPECT_EQ(boost::json::value_to<std::string>(report.at("outcome")), "refused") << out;
        } else if (what == Attempt::proves) {
            EXPECT_TRUE(accepted) << out;
            ASSERT_TRUE(report.contains("frames")) << "no frame: " << out;
            EXPECT_GE(report.at("frames").as_array().size(), 1u) << out;
            // What the person sees: the first frame within 10 s of the try (the controller's own
            // exit after it is not theirs to wait for).
            const auto first = first_frame_after(report, start);
            ASSERT_TRUE(first) << out;
            EXPECT_LT(*first, 10s) << out;
        } else {
            // It gave up while it waited for a place, not after the host had answered.
            EXPECT_FALSE(report.contains("hello")) << out;
            // The person tries again a few seconds later, once the host has served the connection
            // it left in the line and found it closed.
            last = read_for(churn, 3s);
            ASSERT_TRUE(last) << churn.output;
        }
        // Web requests as many as the web places churn only while one more holds a place, as the
        // last try's bridge does for a moment after its session: every place is then taken again
        // the moment its grace ends, all within a few milliseconds, and a browser that comes
        // before they are past their grace again is refused (the known limit). The next try comes
        // once the web churn has stood still for a grace, as a browser's retry a moment later.
        if (web) {
            ASSERT_TRUE(web->still(2500ms)) << "the web churn did not settle: " << web->churn.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Churn, ChurnE2e,
    ::testing::Values(
        ChurnCase{"ClientHellos over TCP from 16 addresses", thrice(Path::tcp), "tcp", 16, 1},
        ChurnCase{"ClientHellos over TCP from 32 addresses", thrice(Path::tcp), "tcp", 32, 1},
        ChurnCase{"ClientHellos over TCP from 64 addresses", thrice(Path::tcp), "tcp", 64, 1},
        ChurnCase{"ClientHellos over TCP, two from each of 8 addresses", thrice(Path::tcp), "tcp", 8, 2},
        ChurnCase{"ClientHellos over TCP from 32 addresses, the controller over the WebSocket", thrice(Path::websocket),
                  "tcp", 32, 1},
        ChurnCase{"ClientHellos over TCP from 64 addresses, the controller over QUIC", thrice(Path::quic), "tcp",
                  64, 1},
        ChurnCase{"ClientHellos over the WebSocket from 16 addresses", thrice(Path::websocket), "ws", 16, 1},
        ChurnCase{"ClientHellos over the WebSocket from 64 addresses", thrice(Path::websocket), "ws", 64, 1},
        ChurnCase{"ClientHellos over QUIC from 16 addresses", thrice(Path::quic), "quic", 16, 1},
        ChurnCase{"ClientHellos over QUIC from 64 addresses", thrice(Path::quic), "quic", 64, 1},
        ChurnCase{"ClientHellos over QUIC, two from each of 8 addresses", thrice(Path::quic), "quic", 8, 2},
        ChurnCase{"wrong proofs, 16 at a time from addresses never seen before", thrice(Path::tcp),
                  "wrong-proof", 16, 1, "--fresh"},
        ChurnCase{"wrong proofs, 16 at a time from new addresses, the controller over the WebSocket",
                  thrice(Path::websocket), "wrong-proof", 16, 1, "--fresh"},
        ChurnCase{"wrong proofs, 16 at a time from new addresses, the controller over QUIC", thrice(Path::quic),
                  "wrong-proof", 16, 1, "--fresh"},
        ChurnCase{"wrong proofs, 48 at a time from new addresses: the controller waits for a place", thrice(Path::tcp),
                  "wrong-proof", 48, 1, "--fresh"},
        ChurnCase{"ClientHellos that stall, 48 at a time from new addresses: the controller waits for a place",
                  thrice(Path::tcp), "tcp", 48, 1, "--fresh"},
        ChurnCase{"QUIC handshakes that follow the Retry and stall, 8 sockets of one address", thrice(Path::quic),
                  "quic-retry", 1, 8, "--interval 0.01"},
        ChurnCase{"QUIC handshakes that follow the Retry and stall, from 16 addresses", thrice(Path::quic),
                  "quic-retry", 16, 4},
        ChurnCase{"QUIC handshakes that follow the Retry and stall, from 128 addresses", thrice(Path::quic),
                  "quic-retry", 128, 2},
        // Between 16 and the line's length, a controller that waited for a place must not be the
        // one that gives way to the next newcomer.
        ChurnCase{"ClientHellos that stall, 24 at a time from new addresses", thrice(Path::tcp), "tcp", 24, 1,
                  "--fresh"},
        ChurnCase{"ClientHellos that stall, 24 at a time from new addresses, the controller over the WebSocket",
                  thrice(Path::websocket), "tcp", 24, 1, "--fresh"},
        ChurnCase{"ClientHellos that stall, 24 at a time from new addresses, the controller over QUIC",
                  thrice(Path::quic), "tcp", 24, 1, "--fresh"},
        ChurnCase{"ClientHellos that stall, 32 at a time from new addresses", thrice(Path::tcp), "tcp", 32, 1,
                  "--fresh"},
        ChurnCase{"ClientHellos that stall, 32 at a time from new addresses, the controller over the WebSocket",
                  thrice(Path::websocket), "tcp", 32, 1, "--fresh"},
        ChurnCase{"ClientHellos that stall, 32 at a time from new addresses, the controller over QUIC",
                  thrice(Path::quic), "tcp", 32, 1, "--fresh"},
        // The WebSocket controller waits in the sessions' line while 64 stalled web requests hold
        // every web place: its own request makes them one too many, and each that gives way comes
        // back at once from a new address for the oldest place past its grace. The bridge's place
        // must be kept while its session waits. (With more than 64, a newcomer finds every place
        // in its grace most of the time and the browser is refused before it could upgrade.)
        ChurnCase{"ClientHellos that stall, 32 at a time, and web requests that never end, 64 at a time, from new "
                  "addresses: the WebSocket controller waits for a place",
                  thrice(Path::websocket), "tcp", 32, 1, "--fresh", 64},
        // Each address keeps one silent connection waiting for its first byte and opens another
        // every 0.9 s, so that it always has one within the 1 s grace of that wait; one address
        // holds at most 8 of its places, and 64 of them fill all 512 by renewing their own.
        ChurnCase{"silent connections from 64 addresses, each renewing its own every 0.9 s", each_path(), "refresh",
                  64, 1, "--interval 0.9"},
        // Each stalled ClientHello comes back from its address the moment the host ends it, from
        // 80 addresses and from 128, as many as there are session places.
        ChurnCase{"ClientHellos over TCP from 80 addresses", each_path(), "tcp", 80, 1},
        ChurnCase{"ClientHellos over TCP from 128 addresses", each_path(), "tcp", 128, 1},
        // Every QUIC handshake place is taken again as its grace ends, by clients never seen
        // before that follow the Retry and stall.
        ChurnCase{"QUIC handshakes that follow the Retry and stall, 300 clients a second from new addresses",
                  {{Path::quic}, {Path::quic}}, "quic-retry", 1, 1, "--fresh --rate 300"},
        // A person who mistyped the password once, or gave up waiting and tried again, while
        // ClientHellos stall from addresses never used before, 256 at a time, as many as twice
        // the session places: the failure of its address must not put it behind every newcomer.
        ChurnCase{"ClientHellos that stall, 256 at a time from new addresses: a wrong password, then the password "
                  "over TCP",
                  after(Attempt::wrong_password, Path::tcp), "tcp", 256, 1, "--fresh"},
        ChurnCase{"ClientHellos that stall, 256 at a time from new addresses: a wrong password, then the password "
                  "over QUIC",
                  after(Attempt::wrong_password, Path::quic), "tcp", 256, 1, "--fresh"},
        ChurnCase{"ClientHellos that stall, 256 at a time from new addresses: a try that gave up after 2 s, and "
                  "another over TCP 3 s later",
                  after(Attempt::gives_up, Path::tcp), "tcp", 256, 1, "--fresh"}),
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
        ASSERT_TRUE(churn.holding(16, false)) << churn.output;
        ASSERT_TRUE(read_for(churn, 3s)) << churn.output;  // past the grace of the first places

        const auto start = std::chrono::steady_clock::now();
        WayIn way(c.path, port, quic_port);
        ASSERT_NE(way.port, 0);
        close_on_exec_all();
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
