// NAT traversal in a network-namespace testbed: observed addresses, hole punching across cone
// NATs with QUIC on the punched sockets, a relayed path when the NATs are symmetric (a quic-go
// client and our own), nothing but clean failures when UDP is blocked, and Wake-on-LAN magic
// packets captured on the host's LAN. The relay and observer are tests/peers/nat_relay.py.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include "fixtures/child_process.hpp"
#include "fixtures/eventually.hpp"
#include "link/link_support.hpp"
#include "link/nat/observe.hpp"
#include "link/nat/punched_socket.hpp"
#include "link/nat_testbed.hpp"
#include "link/relay/relay_udp_socket.hpp"
#include "link/socket_address.hpp"
#include "link/udp_errors.hpp"
#include "link/wol/inventory.hpp"
#include "link/wol/wake.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nat::PunchToken;

// Making network namespaces takes root: without it the test skips and says so; as root, a refusal
// is the kernel's.
#define MAKE_TESTBED_OR_SKIP(bed, a, b)                                                   \
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root (run the tests as root)"; \
    std::string why_##bed;                                                                \
    auto bed = NatTestbed::make(a, b, why_##bed);                                         \
    if (!bed) GTEST_SKIP() << "network namespaces refused by this kernel: " << why_##bed

std::string hex_of(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The relay and observer, running in the testbed's Internet namespace.
struct Services {
    explicit Services(const NatTestbed& bed)
        : child({"ip", "netns", "exec", bed.ns("inet"), "python3", peers_dir() + "/nat_relay.py", "--host",
                 NatTestbed::services_ip}) {
        if (!child.wait_for("READY", 20s)) throw std::runtime_error("nat_relay.py did not start: " + child.output());
        relay = *parse_socket_address(child.field("RELAY"));
        observer = *parse_socket_address(child.field("OBSERVER"));
    }
    ChildProcess child;
    UdpEndpoint relay;
    UdpEndpoint observer;
};

std::optional<nat::ObservedSocket> observe(Runtime& rt, const UdpEndpoint& observer, unsigned parallel = 1) {
    return run(rt, [observer, parallel]() -> asio::awaitable<std::optional<nat::ObservedSocket>> {
        if (parallel == 1) co_return co_await nat::observe_task(300ms, 3, observer);
        co_return co_await nat::observe_first(parallel, 300ms, 3, observer);
    });
}

// The punch sender's part for a test: probes to `to` every 50 ms until a valid reply of the
// token comes back from there; false after `limit`.
bool punch_until_answered(asio::ip::udp::socket& socket, const UdpEndpoint& to, const PunchToken& token,
                          std::chrono::milliseconds limit) {
    const auto probe = nat::probe_packet(token);
    auto expected = probe;
    expected[10] = nat::punch_reply_kind;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> buffer(2'048);
    while (std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code ec;
        socket.send_to(asio::buffer(probe), to, 0, ec);
        std::this_thread::sleep_for(50ms);
        for (;;) {
            UdpEndpoint from;
            const auto n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec && !is_refused_or_reset(ec)) break;
            if (!ec && from == to && std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                                                expected.begin(), expected.end()))
                return true;
        }
    }
    return false;
}

PunchToken random_token() {
    PunchToken t{};
    std::random_device rd;
    for (auto& b : t) b = static_cast<std::uint8_t>(rd());
    return t;
}

std::shared_ptr<QuicConnection> accept_one(Runtime& rt, const QuicEndpoint& endpoint) {
    auto accepted = run(rt, [endpoint]() -> asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> {
        co_return co_await endpoint.accept();
    });
    return accepted ? *accepted : nullptr;
}

std::shared_ptr<QuicConnection> connect_to(Runtime& rt, const QuicEndpoint& endpoint, const UdpEndpoint& to) {
    auto connected = run(rt, [endpoint, to]() -> asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> {
        co_return co_await endpoint.connect(to, std::string(link_server_name));
    });
    if (!connected) return nullptr;
    return *connected;
}

TEST(NatTestbed, ConeNatsLetPunchedSocketsMeetAndCarryQuic) {
    MAKE_TESTBED_OR_SKIP(bed, NatKind::cone, NatKind::cone);
    Services services(*bed);
    auto rt_a = runtime_in_netns(bed->ns("ha"));
    auto rt_b = runtime_in_netns(bed->ns("hb"));

    // Six probes at once; the first answer is kept and its socket is the one observed.
    auto a = observe(*rt_a, services.observer, 6);
    auto b = observe(*rt_b, services.observer);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->observed.address().to_string(), NatTestbed::public_ip('a'));
    EXPECT_EQ(b->observed.address().to_string(), NatTestbed::public_ip('b'));
    EXPECT_EQ(a->local_port, a->socket->local_endpoint().port());
    // A cone NAT keeps the socket's port when it is free.
    EXPECT_EQ(a->observed.port(), a->local_port);

    const PunchToken token = random_token();
    // A opens its mapping towards B, then runs its QUIC endpoint on the very socket.
    for (int i = 0; i < 3; ++i) a->socket->send_to(asio::buffer(nat::probe_packet(token)), b->observed);
    auto server = nat::punched_endpoint(rt_a->context().get_executor(), a->socket, token, true, std::nullopt, false);
    ASSERT_TRUE(server) << server.error();
    // B's probes now pass both NATs and the punched socket answers them.
    ASSERT_TRUE(punch_until_answered(*b->socket, a->observed, token, 5s));
    auto client = nat::punched_endpoint(rt_b->context().get_executor(), b->socket, token, false, std::nullopt, false);
    ASSERT_TRUE(client) << client.error();
    auto peer_conn = connect_to(*rt_b, *client, a->observed);
    ASSERT_TRUE(peer_conn);
    auto host_conn = accept_one(*rt_a, *server);
    ASSERT_TRUE(host_conn);
    EXPECT_TRUE(transfer_reaches_host(*rt_a, host_conn, *rt_b, peer_conn, 2'000'000));
}

TEST(NatTestbed, SymmetricNatsDefeatPunchingAndTheRelayCarriesQuic) {
    MAKE_TESTBED_OR_SKIP(bed, NatKind::symmetric, NatKind::symmetric);
    Services services(*bed);
    auto rt_a = runtime_in_netns(bed->ns("ha"));
    auto rt_b = runtime_in_netns(bed->ns("hb"));

    auto a = observe(*rt_a, services.observer);
    auto b = observe(*rt_b, services.observer);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->observed.address().to_string(), NatTestbed::public_ip('a'));
    // Each destination gets its own random port, so the observed ports lead nowhere.
    const PunchToken token = random_token();
    for (int i = 0; i < 3; ++i) a->socket->send_to(asio::buffer(nat::probe_packet(token)), b->observed);
    auto server = nat::punched_endpoint(rt_a->context().get_executor(), a->socket, token, true, std::nullopt, false);
    ASSERT_TRUE(server);
    EXPECT_FALSE(punch_until_answered(*b->socket, a->observed, token, 1500ms));

    // The relayed path: the host's socket towards the relay, registered under the session tag.
    const relay::SessionTag tag{0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
    auto relay_socket_in = [&](const std::string& ns, Runtime& rt, const relay::SessionTag& t) {
        std::shared_ptr<asio::ip::udp::socket> s;
        run_in_netns(ns, [&] {
            s = std::make_shared<asio::ip::udp::socket>(rt.context(), asio::ip::udp::v4());
            s->connect(services.relay);
            std::vector<std::uint8_t> registration{5, 0, 8};
            registration.insert(registration.end(), t.begin(), t.end());
            s->send(asio::buffer(registration));
        });
        return s;
    };
    auto relayed_server = relay::relay_endpoint(rt_a->context().get_executor(), services.relay,
                                                relay_socket_in(bed->ns("ha"), *rt_a, tag), tag, true,
                                                quic_options(std::nullopt, false));
    ASSERT_TRUE(relayed_server) << relayed_server.error();

    // A quic-go client in site B reaches the host through the relay and sees its close code.
    ChildProcess peer({"ip", "netns", "exec", bed->ns("hb"), QUIC_LINK_PEER, "--addr",
                       services.relay.address().to_string() + ":" + std::to_string(services.relay.port()),
                       "--relay-tag", hex_of(tag), "--mode", "handshake"});
    auto host_conn = accept_one(*rt_a, *relayed_server);
    ASSERT_TRUE(host_conn) << peer.output();
    auto host_link = open_link(host_conn);
    auto handle = LinkConnection::from_quic(rt_a->context().get_executor(), host_link, std::nullopt, std::nullopt);
    const auto binding = handle->export_binding();
    ASSERT_TRUE(binding);
    ASSERT_TRUE(peer.wait_for("EXPORTER", 20s)) << peer.output();
    EXPECT_EQ(peer.field("EXPORTER"), hex_of(*binding));
    handle->close(close_code::normal_close);
    ASSERT_TRUE(peer.wait_for("CLOSED", 20s)) << peer.output();
    EXPECT_EQ(peer.field("CLOSED"), "0x0801");

    // Our own client in site B, through the relay under another tag, with a real transfer.
    const relay::SessionTag tag2{1, 1, 2, 3, 5, 8, 13, 21};
    auto second_server = relay::relay_endpoint(rt_a->context().get_executor(), services.relay,
                                               relay_socket_in(bed->ns("ha"), *rt_a, tag2), tag2, true,
                                               quic_options(std::nullopt, false));
    auto relayed_client = relay::relay_endpoint(rt_b->context().get_executor(), services.relay,
                                                relay_socket_in(bed->ns("hb"), *rt_b, tag2), tag2, false,
                                                quic_options(std::nullopt, false));
    ASSERT_TRUE(second_server && relayed_client);
    auto peer_conn = connect_to(*rt_b, *relayed_client, services.relay);
    ASSERT_TRUE(peer_conn);
    auto second_conn = accept_one(*rt_a, *second_server);
    ASSERT_TRUE(second_conn);
    EXPECT_TRUE(transfer_reaches_host(*rt_a, second_conn, *rt_b, peer_conn, 2'000'000));
}

TEST(NatTestbed, BlockedUdpGivesNoObservedAddressInBoundedTime) {
    MAKE_TESTBED_OR_SKIP(bed, NatKind::udp_blocked, NatKind::cone);
    Services services(*bed);
    auto rt_a = runtime_in_netns(bed->ns("ha"));
    auto rt_b = runtime_in_netns(bed->ns("hb"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(observe(*rt_a, services.observer, 6));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 850ms);  // three tries of 300 ms
    EXPECT_LT(took, 10s);
    // The other site, behind a NAT that lets UDP through, still learns its address.
    EXPECT_TRUE(observe(*rt_b, services.observer));
}

// Reads a pcap file of Ethernet frames: each UDP datagram's destination and payload.
struct CapturedUdp {
    std::string destination;
    std::vector<std::uint8_t> payload;
};
std::vector<CapturedUdp> read_pcap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<CapturedUdp> out;
    std::size_t at = 24;  // global header (little-endian, microseconds: as tcpdump writes here)
    while (at + 16 <= file.size()) {
        const std::uint32_t caplen = file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | std::uint32_t(file[at + 11]) << 24;
        const std::uint8_t* frame = file.data() + at + 16;
        at += 16 + caplen;
        if (at > file.size() || caplen < 42 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17) continue;
        const std::size_t ip_header = (frame[14] & 0x0F) * 4;
        const std::uint8_t* udp = frame + 14 + ip_header;
        const std::size_t udp_length = (udp[4] << 8) | udp[5];
        const std::string ip = std::to_string(frame[30]) + "." + std::to_string(frame[31]) + "." +
                               std::to_string(frame[32]) + "." + std::to_string(frame[33]);
        CapturedUdp c{ip + ":" + std::to_string((udp[2] << 8) | udp[3]), {}};
        c.payload.assign(udp + 8, udp + std::min<std::size_t>(udp_length, frame + caplen - udp));
        out.push_back(std::move(c));
    }
    return out;
}

TEST(NatTestbed, WakeOnLanPacketsLeaveInOrderOnTheHostsLan) {
    MAKE_TESTBED_OR_SKIP(bed, NatKind::cone, NatKind::cone);
    const std::string capture = "/tmp/" + bed->ns("wol") + ".pcap";
    ChildProcess tcpdump({"ip", "netns", "exec", bed->ns("ha"), "tcpdump", "-i", "eth0", "-n", "-U",
                          "--immediate-mode", "-w", capture, "udp and (dst port 9 or dst port 7)"});
    ASSERT_TRUE(tcpdump.wait_for("listening on", 20s)) << tcpdump.output();

    std::size_t sent = 0;
    std::vector<wol::WolAdapter> inventory;
    run_in_netns(bed->ns("ha"), [&] {
        wol::WolInventory cache;
        inventory = cache.refresh();
        sent = wol::wake_macs({"00-1A-2B-3C-4D-5E", "not a mac", "00:1a:2b:3c:4d:5f"}, inventory);
    });
    ASSERT_EQ(inventory.size(), 1u);  // eth0; lo is no LAN adapter
    EXPECT_EQ(inventory[0].name, "eth0");
    EXPECT_EQ(sent, 8u);              // two MACs, four targets each
    // tcpdump writes each packet as it sees it (-U): stop it once all that was sent is written.
    EXPECT_TRUE(zanur::test::eventually([&] { return read_pcap(capture).size() >= sent; })) << tcpdump.output();
    tcpdump.stop();

    const auto packets = read_pcap(capture);
    std::remove(capture.c_str());
    const std::vector<std::string> targets{"10.0.1.255:9", "10.0.1.255:7", "255.255.255.255:9", "255.255.255.255:7"};
    ASSERT_EQ(packets.size(), 8u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].destination, targets[i % 4]) << i;
        ASSERT_EQ(packets[i].payload.size(), 102u);
        const std::uint8_t last = i < 4 ? 0x5E : 0x5F;
        EXPECT_EQ(packets[i].payload[0], 0xFF);
        EXPECT_EQ(packets[i].payload[6], 0x00);
        EXPECT_EQ(packets[i].payload[101], last) << i;
    }
    // Nothing is sent when no text is a MAC.
    run_in_netns(bed->ns("ha"), [&] { sent = wol::wake_macs({"zz"}, inventory); });
    EXPECT_EQ(sent, 0u);
}

TEST(NatTestbed, AdapterListAgreesWithIp) {
    MAKE_TESTBED_OR_SKIP(bed, NatKind::cone, NatKind::cone);
    std::vector<wol::WolAdapter> listed;
    run_in_netns(bed->ns("ha"), [&] { listed = wol::list_adapters(); });
    const std::string text = xtest::run_program({"/usr/sbin/ip", "-n", bed->ns("ha"), "-j", "addr"}, 20s);
    const auto json = boost::json::parse(text).as_array();
    std::vector<std::string> expected;
    for (const auto& link : json) {
        const auto& o = link.as_object();
        const auto& flags = o.at("flags").as_array();
        const bool up = std::find(flags.begin(), flags.end(), boost::json::value("UP")) != flags.end() &&
                        std::find(flags.begin(), flags.end(), boost::json::value("LOWER_UP")) != flags.end();
        if (!up) continue;
        const std::string mac = o.contains("address") ? std::string(o.at("address").as_string()) : "";
        for (const auto& a : o.at("addr_info").as_array()) {
            if (a.at("family").as_string() != "inet") continue;
            expected.push_back(std::string(a.at("local").as_string()) + "/" + std::to_string(a.at("prefixlen").as_int64()) +
                               " " + (mac.size() == 17 ? mac : "-"));
        }
    }
    std::vector<std::string> got;
    for (const auto& a : listed) {
        std::string mac = "-";
        if (a.mac) {
            char buf[18];
            std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", (*a.mac)[0], (*a.mac)[1], (*a.mac)[2],
                          (*a.mac)[3], (*a.mac)[4], (*a.mac)[5]);
            mac = buf;
        }
        got.push_back(a.ip.to_string() + "/" + std::to_string(a.prefix) + " " + mac);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(got.empty());
}

// An observer played by the test on loopback: it answers each request with `reply_text` as the
// address, first from a stranger's socket (which the probe must ignore), then from its own.
struct FakeObserver {
    explicit FakeObserver(std::string reply_text) : text(std::move(reply_text)) {
        thread = std::thread([this] {
            std::vector<std::uint8_t> buffer(2'048);
            UdpEndpoint from;
            boost::system::error_code ec;
            const auto n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec || n != 96) return;
            std::vector<std::uint8_t> reply(buffer.begin(), buffer.begin() + 26);
            reply.insert(reply.end(), text.begin(), text.end());
            stranger.send_to(asio::buffer(reply), from);
            std::this_thread::sleep_for(50ms);
            socket.send_to(asio::buffer(reply), from);
        });
    }
    ~FakeObserver() { thread.join(); }
    asio::io_context io;
    asio::ip::udp::socket socket{io, UdpEndpoint(asio::ip::address_v4::loopback(), 0)};
    asio::ip::udp::socket stranger{io, UdpEndpoint(asio::ip::address_v4::loopback(), 0)};
    std::string text;
    std::thread thread;
};

std::optional<nat::ObservedSocket> probe_once(Runtime& rt, std::optional<UdpEndpoint> observer, std::uint32_t tries,
                                              std::chrono::milliseconds wait) {
    return run(rt, [observer, tries, wait]() -> asio::awaitable<std::optional<nat::ObservedSocket>> {
        co_return co_await nat::observe_task(wait, tries, observer);
    });
}

TEST(ObserveProbe, TakesOnlyTheObserversOwnIpv4Answer) {
    Runtime rt;
    {
        FakeObserver observer("203.0.113.7:40000");
        const auto r = probe_once(rt, observer.socket.local_endpoint(), 3, 1s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->observed, UdpEndpoint(asio::ip::make_address("203.0.113.7"), 40000));
        EXPECT_EQ(r->local_port, r->socket->local_endpoint().port());
    }
    for (const char* refused : {"[2001:db8::1]:5000", "203.0.113.7:0"}) {
        FakeObserver observer(refused);
        EXPECT_FALSE(probe_once(rt, observer.socket.local_endpoint(), 1, 1s)) << refused;
    }
}

TEST(ObserveProbe, SendsOneRequestPerTryAndNothingWithoutTriesOrObserver) {
    Runtime rt;
    asio::io_context io;
    asio::ip::udp::socket silent(io, UdpEndpoint(asio::ip::address_v4::loopback(), 0));
    silent.non_blocking(true);
    auto requests = [&] {
        std::vector<std::size_t> sizes;
        std::vector<std::uint8_t> buffer(2'048);
        boost::system::error_code ec;
        for (;;) {
            const auto n = silent.receive(asio::buffer(buffer), 0, ec);
            if (ec) return sizes;
            sizes.push_back(n);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_once(rt, silent.local_endpoint(), 3, 100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
    EXPECT_EQ(requests(), (std::vector<std::size_t>{96, 96, 96}));
    EXPECT_FALSE(probe_once(rt, silent.local_endpoint(), 0, 100ms));
    EXPECT_FALSE(probe_once(rt, std::nullopt, 3, 100ms));
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace zanur::link::test
