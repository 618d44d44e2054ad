// Reaching the host by its ID: the rendezvous double (in the "Internet" namespace of the NAT
// testbed) asks the host for a controller, and the controller (the quic-go shim carrying the
// independent Python controller) comes in over the path the test gives it: the LAN over TCP
// with the greeting or over QUIC, hole punching through cone NATs, QUIC inside a UDP relay
// through symmetric NATs, a relay's TLS tunnel when UDP is blocked. Each connection goes through
// the application's handler into the engine and its session is accepted and delivers tiles.
// Root only (network namespaces); skipped otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include "app/connection_handler.hpp"
#include "common/text.hpp"
#include "fixtures/child_process.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "link/nat_testbed.hpp"
#include "logic/settings/settings_store.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/double/service_double.hpp"
#include "rendezvous/enroll.hpp"
#include "rendezvous/service.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using link::test::NatKind;
using link::test::NatTestbed;
using rendezvous::connect::AttemptKind;

constexpr const char* services_ip = NatTestbed::services_ip;

std::vector<std::uint8_t> from_b64u(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '-' ? 62 : 63;
    };
    std::vector<std::uint8_t> out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        buffer = (buffer << 6) | unsigned(value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(buffer >> bits));
        }
    }
    return out;
}

// One connection the host's handler received.
struct Seen {
    AttemptKind kind;
    std::string peer;
    bool lan = false;
    std::optional<std::uint64_t> allowance;
    std::chrono::steady_clock::time_point at;
};

// Where every report goes before it reaches the application's handler.
class Reports {
public:
    void add(Seen s) {
        std::lock_guard g(mutex_);
        seen_.push_back(std::move(s));
    }
    std::vector<Seen> all() const {
        std::lock_guard g(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

class RendezvousPaths : public ::testing::Test {
protected:
    void start(NatKind site_a, NatKind site_b, std::string relay_args = {}) {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root (run the tests as root)";
        if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        std::string why;
        bed_ = NatTestbed::make(site_a, site_b, why);
        if (!bed_) GTEST_SKIP() << "network namespaces refused by this kernel: " << why;
        double_.emplace(bed_->ns("inet"), services_ip);
        ASSERT_TRUE(double_->ok());
        (void)relay_args;
        xvfb_.emplace(640, 480);
        ASSERT_TRUE(xvfb_->ok());

        host_rt_ = link::test::runtime_in_netns(bed_->ns("ha"));
        auto config = test::fast_config();
        config.access.require_approval = true;
        config.access.accept_delay = 0ms;
        started_.emplace(test::start_engine(*host_rt_, std::move(config), test::x11_platform(xvfb_->display())));
        password_ = test::first_password(*host_rt_, started_->handle.events);
        asio::co_spawn(host_rt_->context(), test::accepting_shell(std::move(started_->handle.events), started_->handle.commands),
                       asio::detached);

        auto app_handler = std::make_shared<app::ConnectionHandler>(started_->handle.inbox,
                                                                    host_rt_->context().get_executor());
        auto forward = app::rendezvous_handler(app_handler);
        auto reports = reports_;
        auto handler = std::make_shared<const std::function<void(rendezvous::connect::ConnectionReport)>>(
            [reports, forward](rendezvous::connect::ConnectionReport r) {
                reports->add(Seen{r.kind, r.peer_addr, r.lan, r.relay_byte_allowance, std::chrono::steady_clock::now()});
                (*forward)(std::move(r));
            });

        auto loaded = rendezvous::load_ca_pem(double_->ca_path());
        ASSERT_TRUE(loaded);
        rendezvous::RendezvousConfig c = rendezvous::default_config("1.0.41");
        c.presence_url = double_->presence_url();
        c.api_base = double_->api_base();
        c.observer = double_->observer();
        c.presence_tls = c.relay_tls = c.api_tls = loaded->tls;
        c.enroller = std::make_shared<rendezvous::ApiEnroller>(rendezvous::ApiClient{c.api_base, 15s, loaded->tls});
        // A loaded machine starts the controller's processes slowly: the relayed attempt waits
        // longer than the product's 5 s for them.
        c.relay_udp_limit = 15s;
        service_.emplace(host_rt_->context().get_executor(), std::move(c),
                         std::make_shared<settings::MemorySettingsStore>(), rendezvous_client::PresenceTiming{},
                         std::move(handler), &host_rt_->blocking());
        ASSERT_TRUE(test::eventually([&] { return service_->status().state == rendezvous::ServiceState::Online; }, 30s))
            << service_->status().state_text.value_or("");
    }

    void TearDown() override {
        relay_.reset();
        if (service_) service_->stop();
        service_.reset();
        if (started_) (void)host::engine::api::shutdown(std::move(started_->handle), 5s);
        started_.reset();
        host_rt_.reset();
        double_.reset();
    }

    json::object admin(json::object request) { return double_->admin(request); }

    // Asks the double for a connection; the request's session id (hex) once the host accepted.
    std::string request_connection(json::object spec) {
        spec["cmd"] = "connect_request";
        const auto before = double_->messages("accept_path").size();
        requested_at_ = std::chrono::steady_clock::now();
        const auto answer = admin(spec);
        EXPECT_TRUE(answer.contains("ok") && answer.at("ok").as_bool()) << json::serialize(answer);
        std::string session;
        double_->wait_for(
            [&](const json::object&) {
                auto accepted = double_->messages("accept_path");
                if (accepted.size() <= before) return false;
                const auto& msg = accepted.back().as_object().at("msg").as_object();
                session = text::hex_lower(from_b64u(msg.at("session_id").as_string()));
                return true;
            },
            20s);
        return session;
    }

    // The host's LAN candidate port from its "addresses" messages.
    std::optional<std::uint16_t> lan_port() {
        std::optional<std::uint16_t> port;
        double_->wait_for(
            [&](const json::object&) {
                for (const auto& entry : double_->messages("addresses"))
                    for (const auto& a : entry.as_object().at("msg").as_object().at("addrs").as_array())
                        if (a.as_object().at("kind").as_string() == "host")
                            port = std::uint16_t(a.as_object().at("port").as_int64());
                return port.has_value();
            },
            20s);
        return port;
    }

    std::vector<std::string> in_ns(const std::string& role, std::vector<std::string> args) const {
        std::vector<std::string> out{"/usr/sbin/ip", "netns", "exec", bed_->ns(role)};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }

    // The Python controller through the shim's SESSION port, inside `role`'s namespace.
    json::object run_controller(const std::string& role, const std::string& session_port) {
        auto args = in_ns(role, test::controller_command(std::uint16_t(std::stoi(session_port)), password_,
                                                         {"--name", "Tech", "--timeout", "30", "--frames", "t",
                                                          "--max-frames", "1", "--watch", "10"}));
        const std::string out = xtest::run_program(args, 60s);
        boost::system::error_code ec;
        const auto parsed = json::parse(out, ec);
        if (ec || !parsed.is_object()) return json::object{{"unparsed", out}};
        return parsed.as_object();
    }

    static void expect_session_with_tiles(const json::object& r) {
        ASSERT_TRUE(r.contains("outcome")) << json::serialize(r);
        EXPECT_EQ(r.at("outcome").as_string(), "accepted") << json::serialize(r);
        ASSERT_TRUE(r.contains("frames")) << json::serialize(r);
        EXPECT_GE(r.at("frames").as_array().size(), 1u) << json::serialize(r);
    }

    // The time from the double's request (or grant, for the relays) to the connection handed
    // to the engine, for the figures.
    void note_time(const char* path, const Seen& seen) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(seen.at - requested_at_).count();
        RecordProperty(std::string("connection_ms_") + path, std::to_string(ms));
        std::printf("[figure] %s: %lld ms to the engine's connection\n", path, static_cast<long long>(ms));
    }

    // The host's public srflx address from its accept_path ("ip:port"), empty without one.
    std::string host_public_address() {
        for (const auto& entry : double_->messages("accept_path"))
            for (const auto& a : entry.as_object().at("msg").as_object().at("addrs").as_array()) {
                const auto& o = a.as_object();
                return std::string(o.at("ip").as_string()) + ":" + std::to_string(o.at("port").as_int64());
            }
        return {};
    }

    static std::string b64u_of_hex(const std::string& hex) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        std::string out;
        unsigned buffer = 0;
        int bits = 0;
        for (auto b : bytes) {
            buffer = (buffer << 8) | b;
            bits += 8;
            while (bits >= 6) {
                bits -= 6;
                out += alphabet[(buffer >> bits) & 63];
            }
        }
        if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 63];
        return out;
    }

    // The service's "addresses" for the request: the controller's public address and the
    // instant to punch at (now).
    void send_punch_signal(const std::string& session, const std::string& ip, int port, bool with_instant = true) {
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        json::object msg{{"t", "addresses"},
                         {"v", 1},
                         {"session_id", b64u_of_hex(session)},
                         {"addrs", json::array{json::object{{"kind", "srflx"}, {"ip", ip}, {"port", port}}}},
                         {"ts", now_ms / 1000}};
        if (with_instant) msg["punch_at_ms"] = now_ms;
        const auto answer = admin(json::object{{"cmd", "send"}, {"msg", msg}});
        EXPECT_TRUE(answer.contains("ok") && answer.at("ok").as_bool()) << json::serialize(answer);
    }

    // The relay and observer of tests/peers in the Internet namespace, authenticating peers
    // with `relay_id_hex` and serving the TLS tunnel with the double's certificate.
    void start_relay() {
        const std::string dir = fs::path(double_->ca_path()).parent_path().string();
        relay_.emplace(in_ns("inet", {"/usr/bin/python3", link::test::peers_dir() + "/nat_relay.py", "--host",
                                      services_ip, "--relay-id", relay_id_hex, "--tcp-port", "0", "--cert",
                                      dir + "/server.pem", "--key", dir + "/server.key"}));
        ASSERT_TRUE(relay_->wait_for("READY", 20s)) << relay_->output();
    }

    // Sends a relay grant naming the relay's UDP or TCP address; the token the grant carries.
    std::string grant_relay(const std::string& session, bool udp, bool tcp) {
        json::array udp_list, tcp_list;
        if (udp) udp_list.push_back(json::string(relay_->field("RELAY")));
        if (tcp) tcp_list.push_back(json::string(relay_->field("TCP")));
        json::object relay{{"region", "eu"}, {"relay_id", b64u_of_hex(relay_id_hex)}, {"udp", udp_list},
                           {"tcp", tcp_list},  {"ws", json::array{}}};
        const auto answer = admin(json::object{{"cmd", "relay_grant"}, {"session_id", b64u_of_hex(session)},
                                               {"relays", json::array{relay}}});
        EXPECT_TRUE(answer.contains("ok") && answer.at("ok").as_bool()) << json::serialize(answer);
        if (!answer.contains("msg")) return {};
        return std::string(answer.at("msg").as_object().at("token").as_string());
    }

    std::vector<std::string> relay_keys(const std::string& token) {
        const auto state = double_->state();
        return {"--relay-token", token, "--relay-id", relay_id_hex, "--seed",
                std::string(state.at("controller_seed").as_string())};
    }

    static constexpr const char* relay_id_hex = "00112233445566778899aabbccddeeff";

    std::optional<link::test::ChildProcess> relay_;
    std::unique_ptr<NatTestbed> bed_;
    std::optional<rendezvous::test::ServiceDouble> double_;
    std::optional<xtest::Xvfb> xvfb_;
    std::unique_ptr<Runtime> host_rt_;
    std::optional<host::engine::Started> started_;
    std::string password_;
    std::optional<rendezvous::RendezvousService> service_;
    std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
    std::chrono::steady_clock::time_point requested_at_;
};

// The controller on the host's own network: its public address is the host's, so the service
// lists that address as observed and the host announces its LAN candidates.
json::object same_lan_request() {
    const std::string site_ip = NatTestbed::public_ip('a');
    return json::object{{"addrs", json::array{json::object{{"kind", "srflx"}, {"ip", site_ip}, {"port", 40000}}}},
                        {"srv", json::object{{"observed", json::array{json::object{{"ip", site_ip}}}}}}};
}

// The controller's public address as its cone NAT maps it: Linux masquerading keeps a free
// source port, so the shim's fixed local port is its public port.
constexpr int controller_port = 47001;

json::object other_site_request() {
    const std::string site_ip = NatTestbed::public_ip('b');
    return json::object{
        {"addrs", json::array{json::object{{"kind", "srflx"}, {"ip", site_ip}, {"port", controller_port}}}},
        {"srv", json::object{{"observed", json::array{json::object{{"ip", site_ip}}}}}}};
}

// A connection asked for from the other site (behind cone NATs), and the public address the host
// announced for it.
class PunchedPath : public RendezvousPaths {
protected:
    // False (with the failure reported) when the test cannot go on.
    bool request_from_the_other_site() {
        start(NatKind::cone, NatKind::cone);
        if (IsSkipped() || HasFatalFailure()) return false;
        session_ = request_connection(other_site_request());
        EXPECT_EQ(session_.size(), 32u);
        host_public_ = host_public_address();
        EXPECT_TRUE(host_public_.starts_with(NatTestbed::public_ip('a') + ":")) << host_public_;
        return !HasFailure();
    }
    // The quic-go shim on the controller's site, from the controller's announced port; with
    // `probe` it first probes with the request's session id, as the controller does.
    std::vector<std::string> shim_from_the_other_site(const std::string& limit, bool probe,
                                                      std::vector<std::string> more = {}) const {
        std::vector<std::string> args{QUIC_CONTROLLER_SHIM, "--limit", limit};
        args.insert(args.end(), more.begin(), more.end());
        if (probe) args.insert(args.end(), {"--probe-token", session_});
        args.insert(args.end(), {"--local-port", std::to_string(controller_port), "--addr", host_public_});
        return in_ns("hb", args);
    }

    std::string session_;
    std::string host_public_;
};

// A connection asked for from the other site, both sites behind symmetric NATs that punching
// cannot pass, with the relay running.
class RelayedPath : public RendezvousPaths {
protected:
    // The request's session id; empty when the test cannot go on (the failure is reported).
    std::string request_across_symmetric_nats() {
        start(NatKind::symmetric, NatKind::symmetric);
        if (IsSkipped() || HasFatalFailure()) return {};
        start_relay();
        if (HasFatalFailure()) return {};
        const std::string session = request_connection(other_site_request());
        EXPECT_EQ(session.size(), 32u);
        return session.size() == 32 ? session : std::string();
    }
    // The quic-go shim on the controller's site carrying QUIC through the relay of `token`'s grant.
    std::vector<std::string> shim_through_the_relay(const std::string& token, const std::string& limit,
                                                    std::vector<std::string> more = {}) {
        std::vector<std::string> args{QUIC_CONTROLLER_SHIM, "--limit", limit, "--relay-udp", relay_->field("RELAY")};
        args.insert(args.end(), more.begin(), more.end());
        for (auto& a : relay_keys(token)) args.push_back(a);
        return in_ns("hb", args);
    }
};

// The paths on which the controller reaches the host itself, without a relay.
struct DirectPath {
    const char* name;
    const char* figure;  // the name of its connection time
    bool same_lan;      // the controller on the host's own network (else behind the other cone NAT)
    bool tcp_greeting;  // on the LAN: TCP with the greeting instead of QUIC
    AttemptKind kind;
};

void PrintTo(const DirectPath& path, std::ostream* out) { *out << path.name; }

class DirectPaths : public PunchedPath, public ::testing::WithParamInterface<DirectPath> {};

// Each direct path brings the controller into a session with tiles, reported once as what it is:
// on the LAN over TCP with the greeting or over QUIC straight away (without punch probes), or
// through cone NATs by hole punching.
TEST_P(DirectPaths, BringTheControllerIntoASession) {
    const DirectPath& path = GetParam();
    std::optional<link::test::ChildProcess> shim;
    if (path.same_lan) {
        start(NatKind::cone, NatKind::cone);
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string session = request_connection(same_lan_request());
        ASSERT_EQ(session.size(), 32u);
        const auto port = lan_port();
        ASSERT_TRUE(port);
        std::vector<std::string> args{QUIC_CONTROLLER_SHIM, "--limit", "60s"};
        if (path.tcp_greeting) args.insert(args.end(), {"--lan-greeting", session});
        args.insert(args.end(), {"--addr", NatTestbed::host_ip('a') + ":" + std::to_string(*port)});
        shim.emplace(in_ns("ha", args));
    } else {
        if (!request_from_the_other_site()) return;
        EXPECT_TRUE(double_->messages("addresses").empty());  // the host is not on the controller's LAN
        send_punch_signal(session_, NatTestbed::public_ip('b'), controller_port);
        shim.emplace(shim_from_the_other_site("60s", true));
    }
    ASSERT_TRUE(shim->wait_for("SESSION", 20s)) << shim->output();
    expect_session_with_tiles(run_controller(path.same_lan ? "ha" : "hb", shim->field("SESSION")));
    const auto seen = reports_->all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, path.kind);
    EXPECT_EQ(seen[0].lan, path.same_lan);
    if (!path.tcp_greeting) {
        EXPECT_EQ(seen[0].peer, path.same_lan ? NatTestbed::host_ip('a') : NatTestbed::public_ip('b'));
    }
    note_time(path.figure, seen[0]);
}

INSTANTIATE_TEST_SUITE_P(, DirectPaths,
                         ::testing::Values(DirectPath{"SameLanOverTcpWithTheGreeting", "lan_tcp", true, true,
                                                      AttemptKind::TcpLan},
                                           DirectPath{"SameLanOverQuic", "lan_udp", true, false, AttemptKind::UdpLan},
                                           DirectPath{"ConeNatsArePunchedThrough", "hole_punching", false, false,
                                                      AttemptKind::UdpPunch}),
                         [](const auto& info) { return std::string(info.param.name); });

// The punched path is the controller's after its probes: a QUIC client that comes from the
// controller's announced address without probing with the request's session id is never handed
// over, even when it comes first; the probing controller then is.
TEST_F(PunchedPath, AQuicClientThatDidNotProbeIsNotHandedOver) {
    if (!request_from_the_other_site()) return;
    send_punch_signal(session_, NatTestbed::public_ip('b'), controller_port);

    link::test::ChildProcess stranger(shim_from_the_other_site("4s", false));
    EXPECT_FALSE(stranger.wait_for("EXPORTER", 5s)) << stranger.output();
    EXPECT_TRUE(reports_->all().empty());

    link::test::ChildProcess shim(shim_from_the_other_site("30s", true));
    ASSERT_TRUE(shim.wait_for("EXPORTER", 20s)) << shim.output();
    ASSERT_TRUE(test::eventually([&] { return !reports_->all().empty(); }, 10s));
    const auto seen = reports_->all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, AttemptKind::UdpPunch);
}

// What a peer sends before its session has authenticated it waits in the host's memory, and a
// punch token proves no password: on the punched path, as on the direct port, a peer gets only
// the credit the session's handshake needs (64 KiB) until then.
TEST_F(PunchedPath, BeforeItsSessionAuthenticatesAPeerGetsOnlyTheHandshakesCredit) {
    if (!request_from_the_other_site()) return;
    send_punch_signal(session_, NatTestbed::public_ip('b'), controller_port);
    link::test::ChildProcess shim(shim_from_the_other_site("20s", true, {"--credit-probe"}));
    ASSERT_TRUE(shim.wait_for("CREDIT", 20s)) << shim.output();
    const auto taken = std::stoul(shim.field("CREDIT"));
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken, 65'536u);
}

// The host punches only at an announced instant: an "addresses" message without one leaves its
// NAT closed to the controller, and the next one with an instant opens the way.
TEST_F(PunchedPath, PunchingStartsOnlyAtAnAnnouncedInstant) {
    if (!request_from_the_other_site()) return;
    send_punch_signal(session_, NatTestbed::public_ip('b'), controller_port, false);
    link::test::ChildProcess early(shim_from_the_other_site("4s", true));
    EXPECT_FALSE(early.wait_for("EXPORTER", 10s)) << early.output();
    EXPECT_TRUE(reports_->all().empty());

    send_punch_signal(session_, NatTestbed::public_ip('b'), controller_port);
    link::test::ChildProcess shim(shim_from_the_other_site("30s", true));
    ASSERT_TRUE(shim.wait_for("EXPORTER", 20s)) << shim.output();
    ASSERT_TRUE(test::eventually([&] { return !reports_->all().empty(); }, 10s));
    EXPECT_EQ(reports_->all().at(0).kind, AttemptKind::UdpPunch);
}

TEST_F(RelayedPath, SymmetricNatsDefeatPunchingAndTheControllerComesThroughTheUdpRelay) {
    const std::string session = request_across_symmetric_nats();
    if (session.empty()) return;
    const std::string host_public = host_public_address();
    ASSERT_FALSE(host_public.empty());

    // Punching finds no way: each destination gets a mapping of its own.
    send_punch_signal(session, NatTestbed::public_ip('b'), controller_port);
    link::test::ChildProcess puncher(in_ns("hb", {QUIC_CONTROLLER_SHIM, "--limit", "5s", "--probe-token", session,
                                                  "--local-port", std::to_string(controller_port), "--addr",
                                                  host_public}));
    EXPECT_FALSE(puncher.wait_for("EXPORTER", 10s)) << puncher.output();
    EXPECT_TRUE(reports_->all().empty());

    requested_at_ = std::chrono::steady_clock::now();
    const std::string token = grant_relay(session, true, false);
    ASSERT_FALSE(token.empty());
    link::test::ChildProcess shim(shim_through_the_relay(token, "60s"));
    ASSERT_TRUE(shim.wait_for("SESSION", 20s)) << shim.output();
    expect_session_with_tiles(run_controller("hb", shim.field("SESSION")));
    const auto seen = reports_->all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, AttemptKind::UdpRelay);
    EXPECT_EQ(seen[0].peer, services_ip);  // a relayed connection names the relay
    EXPECT_FALSE(seen[0].lan);
    EXPECT_EQ(seen[0].allowance, 24'000'000u);
    note_time("relay_udp_from_grant", seen[0]);
}

// A relay's tag proves no password either: through the UDP relay too, a peer gets only the
// credit the session's handshake needs until its session authenticates it.
TEST_F(RelayedPath, ThroughTheUdpRelayAPeerGetsOnlyTheHandshakesCreditBeforeItsSession) {
    const std::string session = request_across_symmetric_nats();
    if (session.empty()) return;
    const std::string token = grant_relay(session, true, false);
    ASSERT_FALSE(token.empty());
    link::test::ChildProcess shim(shim_through_the_relay(token, "20s", {"--credit-probe"}));
    ASSERT_TRUE(shim.wait_for("CREDIT", 20s)) << shim.output();
    const auto taken = std::stoul(shim.field("CREDIT"));
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken, 65'536u);
}

TEST_F(RendezvousPaths, WithUdpBlockedTheControllerComesThroughTheRelaysTlsTunnel) {
    start(NatKind::udp_blocked, NatKind::udp_blocked);
    if (IsSkipped() || HasFatalFailure()) return;
    start_relay();
    if (HasFatalFailure()) return;
    const std::string session = request_connection(other_site_request());
    ASSERT_EQ(session.size(), 32u);
    EXPECT_TRUE(host_public_address().empty());  // no observed address without UDP

    requested_at_ = std::chrono::steady_clock::now();
    const std::string token = grant_relay(session, true, true);
    ASSERT_FALSE(token.empty());
    auto args = std::vector<std::string>{QUIC_CONTROLLER_SHIM, "--limit", "60s", "--relay-tcp", relay_->field("TCP"),
                                         "--ca", double_->ca_path()};
    for (auto& a : relay_keys(token)) args.push_back(a);
    link::test::ChildProcess shim(in_ns("hb", args));
    ASSERT_TRUE(shim.wait_for("SESSION", 20s)) << shim.output();
    expect_session_with_tiles(run_controller("hb", shim.field("SESSION")));
    const auto seen = reports_->all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, AttemptKind::RelayTcpTunnel);
    EXPECT_EQ(seen[0].peer, services_ip);
    note_time("relay_tcp_from_grant", seen[0]);
}

// After connecting to the service the host reports its adapters; a wake order from the service
// puts magic packets on the host's own network, directed and limited broadcast, ports 9 and 7.
TEST_F(RendezvousPaths, TheServiceLearnsTheHostsAdapterAndItsWakeOrdersReachTheLan) {
    start(NatKind::cone, NatKind::cone);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string link_text = xtest::run_program({"/usr/sbin/ip", "-n", bed_->ns("ha"), "-j", "link", "show", "eth0"}, 20s);
    const std::string mac(json::parse(link_text).as_array().at(0).as_object().at("address").as_string());
    json::array ifaces;
    ASSERT_TRUE(double_->wait_for(
        [&](const json::object&) {
            auto infos = double_->messages("wol_info");
            if (infos.empty()) return false;
            ifaces = infos.back().as_object().at("msg").as_object().at("ifaces").as_array();
            return true;
        },
        20s));
    ASSERT_EQ(ifaces.size(), 1u) << json::serialize(ifaces);
    EXPECT_EQ(ifaces[0].as_object().at("net").as_string(), "10.0.1.0/24");
    EXPECT_EQ(ifaces[0].as_object().at("mac").as_string(), mac);

    link::test::ChildProcess tcpdump(in_ns("ha", {"tcpdump", "-i", "eth0", "-n", "-l", "--immediate-mode",
                                                   "udp and (dst port 9 or dst port 7)"}));
    ASSERT_TRUE(tcpdump.wait_for("listening on", 20s)) << tcpdump.output();
    json::object order{{"t", "wol_wake"}, {"v", 1}, {"order_id", "order-1"},
                       {"macs", json::array{"00:1a:2b:3c:4d:5e"}}};
    const auto answer = admin(json::object{{"cmd", "send"}, {"msg", order}});
    ASSERT_TRUE(answer.contains("ok") && answer.at("ok").as_bool()) << json::serialize(answer);
    EXPECT_TRUE(tcpdump.wait_for("255.255.255.255.7: UDP, length 102", 20s)) << tcpdump.output();
    tcpdump.stop();
    const std::string out = tcpdump.output();
    for (const char* target : {"> 10.0.1.255.9: UDP, length 102", "> 10.0.1.255.7: UDP, length 102",
                               "> 255.255.255.255.9: UDP, length 102", "> 255.255.255.255.7: UDP, length 102"})
        EXPECT_NE(out.find(target), std::string::npos) << target << "\n" << out;
}

}  // namespace
}  // namespace zanur
