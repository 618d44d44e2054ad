// The relay's TLS tunnel set-up against the test relay of tests/peers on loopback (with the
// rendezvous double's certificate for 127.0.0.1): every way it fails, with its text.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "presence/base64url.hpp"
#include "presence/ed25519.hpp"
#include "rendezvous/connect/relay_tcp.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/double/service_double.hpp"
#include "rendezvous/io_threads.hpp"
#include "rendezvous/run_coroutine.hpp"

namespace zanur::rendezvous::connect {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* tunnel_relay_id = "00112233445566778899aabbccddeeff";

// The test relay in one of its TLS modes; its TCP address once it is ready.
class TunnelRelay {
public:
    TunnelRelay(const std::string& cert_dir, const std::string& mode) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            const std::string script = std::string(ZANUR_SOURCE_DIR) + "/tests/peers/nat_relay.py";
            const std::string cert = cert_dir + "/server.pem", key = cert_dir + "/server.key";
            ::execl("/usr/bin/python3", "python3", script.c_str(), "--relay-id", tunnel_relay_id, "--tcp-port", "0",
                    "--cert", cert.c_str(), "--key", key.c_str(), "--tcp-mode", mode.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (text.find("READY") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, std::size_t(n));
        }
        out_ = out[0];  // kept open while the relay runs: it may still write
        const auto at = text.find("TCP ");
        if (at != std::string::npos) address_ = text.substr(at + 4, text.find('\n', at) - at - 4);
    }
    ~TunnelRelay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        if (out_ >= 0) ::close(out_);
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string address_;
};

std::string tunnel_token(const Bytes32& peer) {
    std::vector<std::uint8_t> t{1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'r', '1', 2, 'e', 'u'};
    t.insert(t.end(), peer.begin(), peer.end());
    t.insert(t.end(), peer.begin(), peer.end());
    t.resize(t.size() + 48, 0);
    return "srt." + presence::base64url_encode(t) + ".end";
}

class RelayTunnel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.ok());
        auto loaded = load_ca_pem(service_.ca_path());
        ASSERT_TRUE(loaded);
        tls_ = loaded->tls;
        seed_[0] = 3;
        for (std::size_t i = 0; i < 16; ++i) relay_id_[i] = std::uint8_t(0x11 * i);
    }

    std::string cert_dir() const { return std::filesystem::path(service_.ca_path()).parent_path().string(); }

    std::string failure(const std::string& address, milliseconds pairing = 10s) {
        RelayTcpParams p{.address = address,
                         .token = tunnel_token(*presence::ed25519::public_key(seed_)),
                         .challenge_limit = 10s,
                         .pairing_limit = pairing,
                         .tls = tls_,
                         .relay_id = relay_id_};
        auto task = test::as_optional(relay_tcp_connect(std::move(p), seed_, std::make_shared<SetupAbort>()));
        // On a strand, as the service runs it: the limits' closing routine and the set-up share the
        // tunnel, and on the bare pool of threads a late limit closed a socket the set-up had freed.
        auto f = asio::co_spawn(asio::make_strand(io_.executor()), std::move(task), asio::use_future);
        if (f.wait_for(30s) != std::future_status::ready) return "did not end";
        auto r = *f.get();
        return r ? std::string("paired") : link::relay::display_text(r.error());
    }

    test::ServiceDouble service_;
    test::IoThreads io_;
    TlsConfig tls_;
    Bytes32 seed_{};
    Bytes16 relay_id_{};
};

TEST_F(RelayTunnel, EachWayARelayFailsHasItsText) {
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {
        {"deny-challenge", "relay denied"},
        {"deny-paired", "relay denied"},
        {"oversize-challenge", "relay denied"},
        {"close-after-response", "relay socket: early eof"},
    };
    for (const auto& c : cases) {
        TunnelRelay relay(cert_dir(), c.mode);
        ASSERT_FALSE(relay.address().empty()) << c.mode;
        EXPECT_EQ(failure(relay.address()), c.text) << c.mode;
    }
}

TEST_F(RelayTunnel, AnUnpairedTunnelTimesOutInThePairingPhase) {
    TunnelRelay relay(cert_dir(), "normal");
    ASSERT_FALSE(relay.address().empty());
    EXPECT_EQ(failure(relay.address(), 600ms), "relay timeout (Pairing)");
}

TEST_F(RelayTunnel, AddressesThatCannotBeUsedFailBeforeAnyTls) {
    EXPECT_EQ(failure("bad_name!:443"), "relay socket: invalid relay server name");
    // Nobody listens on the port (the relay's own is taken and released first).
    std::string closed;
    {
        TunnelRelay relay(cert_dir(), "normal");
        closed = relay.address();
    }
    EXPECT_TRUE(failure(closed).starts_with("relay socket: ")) << failure(closed);
}

TEST(RelayHostText, IsTheHostPartWithoutBrackets) {
    const std::pair<const char*, const char*> cases[] = {{"[2001:db8::7]:443", "2001:db8::7"},
                                                         {"192.0.2.10:443", "192.0.2.10"},
                                                         {"relay.example:443", "relay.example"},
                                                         {"no-port", "no-port"}};
    for (const auto& [address, host] : cases) EXPECT_EQ(relay_host_text(address), host) << address;
}

}  // namespace
}  // namespace zanur::rendezvous::connect
