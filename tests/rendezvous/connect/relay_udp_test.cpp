// The relay handshake over UDP against a scripted relay on loopback: the token and key checks,
// the hello's resending, which frames are ignored, a denial and the limit in each phase.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "presence/base64url.hpp"
#include "presence/ed25519.hpp"
#include "presence/relay_credentials.hpp"
#include "rendezvous/connect/relay_udp.hpp"
#include "rendezvous/io_threads.hpp"
#include "rendezvous/run_coroutine.hpp"

namespace zanur::rendezvous::connect {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A relay token naming `first` and `second` as its peers.
std::string token_for(const Bytes32& first, const Bytes32& second) {
    std::vector<std::uint8_t> t{1, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string name = "relay-1.test", region = "eu";
    t.push_back(std::uint8_t(name.size()));
    t.insert(t.end(), name.begin(), name.end());
    t.push_back(std::uint8_t(region.size()));
    t.insert(t.end(), region.begin(), region.end());
    t.insert(t.end(), first.begin(), first.end());
    t.insert(t.end(), second.begin(), second.end());
    t.resize(t.size() + 16 + 8 + 8 + 16, 0);
    return "srt." + presence::base64url_encode(t) + ".end";
}

std::vector<std::uint8_t> frame(std::uint8_t kind, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> f(3 + payload.size());
    f[0] = kind;
    f[1] = std::uint8_t(payload.size() >> 8);
    f[2] = std::uint8_t(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    return f;
}

// A UDP relay on loopback run by a script: each received datagram goes to `on_datagram`, which
// answers through `reply`.
class ScriptedRelay {
public:
    using Script = std::function<void(const std::vector<std::uint8_t>&, const std::function<void(std::vector<std::uint8_t>)>&)>;

    explicit ScriptedRelay(Script script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    link::UdpEndpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), port_}; }
    std::vector<std::vector<std::uint8_t>> received() {
        std::lock_guard g(mutex_);
        return received_;
    }

private:
    void serve() {
        std::vector<std::uint8_t> buf(4096);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            std::vector<std::uint8_t> d(buf.begin(), buf.begin() + n);
            {
                std::lock_guard g(mutex_);
                received_.push_back(d);
            }
            script_(d, [&](std::vector<std::uint8_t> out) {
                ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            });
        }
    }

    Script script_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::thread thread_;
};

class RelayUdpHandshake : public ::testing::Test {
protected:
    RelayUdpHandshake() {
        seed_[0] = 42;
        public_ = *presence::ed25519::public_key(seed_);
        other_[0] = 9;
        relay_id_[3] = 7;
    }

    Result<std::shared_ptr<link::LinkConnection>, std::string> run(const link::UdpEndpoint& relay, std::string token,
                                                                   milliseconds limit = 800ms) {
        RelayUdpParams p{.token = std::move(token), .limit = limit, .relay = relay, .relay_id = relay_id_};
        auto task = test::as_optional(quic_in_relay(io_.executor(), std::move(p), seed_, std::make_shared<SetupAbort>()));
        auto f = asio::co_spawn(io_.executor(), std::move(task), asio::use_future);
        EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
        return *f.get();
    }

    std::string good_token() const { return token_for(other_, public_); }

    test::IoThreads io_;
    Bytes32 seed_{}, public_{}, other_{};
    Bytes16 relay_id_{};
};

TEST_F(RelayUdpHandshake, TokenAndKeyAreCheckedBeforeAnythingIsSent) {
    ScriptedRelay relay([](const auto&, const auto&) {});
    EXPECT_EQ(run(relay.endpoint(), "not a token").error(), "relay token is malformed");
    EXPECT_EQ(run(relay.endpoint(), token_for(other_, other_)).error(), "device key is not a peer of the relay token");
    EXPECT_TRUE(relay.received().empty());
}

TEST_F(RelayUdpHandshake, ASilentRelayGetsTheHelloAgainAndTheChallengePhaseTimesOut) {
    ScriptedRelay relay([](const auto&, const auto&) {});
    EXPECT_EQ(run(relay.endpoint(), good_token()).error(), "relay timeout (Challenge)");
    const auto got = relay.received();
    ASSERT_GE(got.size(), 2u);  // sent at once, again every 250 ms
    std::vector<std::uint8_t> payload(public_.begin(), public_.end());
    const auto token = good_token();
    payload.insert(payload.end(), token.begin(), token.end());
    for (const auto& d : got) EXPECT_EQ(d, frame(1, payload));
}

TEST_F(RelayUdpHandshake, ADenialEndsIt) {
    ScriptedRelay relay([](const auto&, const auto& reply) { reply(frame(6, {})); });
    EXPECT_EQ(run(relay.endpoint(), good_token()).error(), "relay denied");
}

// Malformed challenges and early or short paired frames are ignored; a valid challenge gets a
// response signed over the challenge message; without a pairing the Pairing phase times out.
TEST_F(RelayUdpHandshake, OnlyWellFormedFramesCountAndTheResponseIsSignedForThisRelay) {
    const std::vector<std::uint8_t> challenge(32, 0x5A);
    bool first = true;
    ScriptedRelay relay([&](const std::vector<std::uint8_t>& d, const auto& reply) {
        if (d[0] != 1) return;
        if (first) reply(frame(4, std::vector<std::uint8_t>(8, 1)));  // paired before any challenge
        first = false;
        reply(frame(2, std::vector<std::uint8_t>(31, 2)));  // challenge too short
        reply(frame(2, std::vector<std::uint8_t>(33, 2)));  // challenge too long
        reply(frame(2, challenge));
        reply(frame(4, std::vector<std::uint8_t>(7, 1)));  // tag too short
    });
    EXPECT_EQ(run(relay.endpoint(), good_token(), 1'500ms).error(), "relay timeout (Pairing)");
    std::vector<std::vector<std::uint8_t>> responses;
    for (const auto& d : relay.received())
        if (d[0] == 3) responses.push_back(d);
    ASSERT_FALSE(responses.empty());
    ASSERT_EQ(responses[0].size(), 3u + 64u);
    Bytes32 c{};
    std::copy(challenge.begin(), challenge.end(), c.begin());
    const auto message = presence::relay_challenge_message(relay_id_, good_token(), c);
    presence::Bytes64 signature{};
    std::copy(responses[0].begin() + 3, responses[0].end(), signature.begin());
    EXPECT_TRUE(presence::ed25519::verify(public_, message, signature));
}

}  // namespace
}  // namespace zanur::rendezvous::connect
