// The controlled ICE side over real loopback UDP sockets: the test plays the controlling
// agent with hand-built checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vexo-webrtc/ice_agent.hpp"

namespace zanur::webrtc {
namespace {

using namespace std::chrono_literals;

ByteView text_bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// A blocking loopback UDP socket with a receive time-out.
class LoopbackUdp {
public:
    LoopbackUdp() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        local_ = Endpoint(boost::asio::ip::address_v4::loopback(), ntohs(a.sin_port));
        timeval tv{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~LoopbackUdp() { ::close(fd_); }
    const Endpoint& local() const { return local_; }
    void send_to(std::span<const std::uint8_t> bytes, const Endpoint& to) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
        a.sin_port = htons(to.port());
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Nothing after the time-out.
    std::optional<std::pair<std::vector<std::uint8_t>, Endpoint>> receive() {
        std::vector<std::uint8_t> buf(2048);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return std::pair{buf, Endpoint(boost::asio::ip::address_v4(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port))};
    }

private:
    int fd_ = -1;
    Endpoint local_;
};

struct IceOverLoopback : ::testing::Test {
    const IceCredentials host{"hOsT", "host-password-0123456789"};
    const IceCredentials controller{"cTrL", "controller-password-0123"};
    LoopbackUdp host_socket;
    LoopbackUdp controller_socket;
    IceInstant now{std::chrono::seconds(1000)};
    IceTimings timings{.pacing = 50ms, .first_retransmit = 250ms, .max_tries = 7,
                       .consent_interval = 1s, .consent_timeout = 5s};
    IceAgent agent{host, controller, {host_socket.local()}, 0x1122334455667788, timings};

    // Sends what the agent queued through the host's socket.
    void flush() {
        while (auto d = agent.pop_transmit()) {
            EXPECT_EQ(d->source, host_socket.local());
            host_socket.send_to(d->bytes, d->destination);
        }
    }
    // Hands the next datagram the host's socket receives to the agent.
    bool deliver_to_agent() {
        auto got = host_socket.receive();
        if (!got) return false;
        const bool taken = agent.handle_stun(got->first, got->second, host_socket.local(), now);
        flush();
        return taken;
    }
    std::vector<std::uint8_t> controller_check(bool nominate, const std::string& password) {
        stun::TransactionId t{};
        t.fill(0x42);
        stun::Builder b(stun::binding_request, t);
        b.add_text(stun::username, host.ufrag + ":" + controller.ufrag);
        b.add_u32(stun::priority, 1853824767);
        b.add_u64(stun::ice_controlling, 0x99);
        if (nominate) b.add(stun::use_candidate, {});
        return b.finish(text_bytes(password), true);
    }
    std::optional<stun::Message> controller_receive() {
        auto got = controller_socket.receive();
        if (!got) return std::nullopt;
        EXPECT_EQ(got->second, host_socket.local());
        last_raw = got->first;
        return stun::parse(got->first);
    }
    std::vector<std::uint8_t> last_raw;
};

TEST_F(IceOverLoopback, NominatedPairIsSelectedOnceOurOwnCheckSucceeds) {
    controller_socket.send_to(controller_check(true, host.pwd), host_socket.local());
    ASSERT_TRUE(deliver_to_agent());

    // The answer to the controller's check: signed with our password, its address reflected.
    auto response = controller_receive();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->type, stun::binding_success);
    EXPECT_TRUE(stun::integrity_ok(last_raw, text_bytes(host.pwd)));
    EXPECT_TRUE(stun::fingerprint_ok(last_raw));
    EXPECT_EQ(stun::read_xor_address(response->find(stun::xor_mapped_address)->value, response->transaction),
              controller_socket.local());
    EXPECT_EQ(agent.state(), IceState::Checking) << "not before our own check came back";

    // Our triggered check on the same pair.
    ASSERT_TRUE(agent.next_timeout().has_value());
    agent.handle_timeout(now);
    flush();
    auto check = controller_receive();
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->type, stun::binding_request);
    EXPECT_EQ(check->text(stun::username), controller.ufrag + ":" + host.ufrag);
    EXPECT_NE(check->find(stun::ice_controlled), nullptr);
    EXPECT_TRUE(stun::integrity_ok(last_raw, text_bytes(controller.pwd)));

    stun::Builder ok(stun::binding_success, check->transaction);
    ok.add(stun::xor_mapped_address, stun::xor_address(host_socket.local(), check->transaction));
    controller_socket.send_to(ok.finish(text_bytes(controller.pwd), true), host_socket.local());
    ASSERT_TRUE(deliver_to_agent());
    EXPECT_EQ(agent.state(), IceState::Connected);
    EXPECT_EQ(agent.selected_remote(), controller_socket.local());
    EXPECT_EQ(agent.selected_local(), host_socket.local());
}

TEST_F(IceOverLoopback, ChecksWithTheWrongPasswordOrUsernameAreIgnored) {
    controller_socket.send_to(controller_check(true, controller.pwd), host_socket.local());
    EXPECT_FALSE(deliver_to_agent());
    stun::TransactionId t{};
    stun::Builder b(stun::binding_request, t);
    b.add_text(stun::username, "other:" + controller.ufrag);
    controller_socket.send_to(b.finish(text_bytes(host.pwd), true), host_socket.local());
    EXPECT_FALSE(deliver_to_agent());
    EXPECT_FALSE(agent.pop_transmit().has_value()) << "no answer at all";
}

TEST_F(IceOverLoopback, ConsentThatStopsComingFailsTheAgent) {
    // Connect as above, the controller answering our check.
    controller_socket.send_to(controller_check(true, host.pwd), host_socket.local());
    ASSERT_TRUE(deliver_to_agent());
    ASSERT_TRUE(controller_receive());
    agent.handle_timeout(now);
    flush();
    auto check = controller_receive();
    ASSERT_TRUE(check);
    stun::Builder ok(stun::binding_success, check->transaction);
    controller_socket.send_to(ok.finish(text_bytes(controller.pwd), true), host_socket.local());
    ASSERT_TRUE(deliver_to_agent());
    ASSERT_EQ(agent.state(), IceState::Connected);

    // An answered consent request keeps it alive past the time-out.
    now += 1s;
    agent.handle_timeout(now);
    flush();
    auto consent = controller_receive();
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->type, stun::binding_request);
    stun::Builder answer(stun::binding_success, consent->transaction);
    controller_socket.send_to(answer.finish(text_bytes(controller.pwd), true), host_socket.local());
    ASSERT_TRUE(deliver_to_agent());
    now += 4500ms;
    agent.handle_timeout(now);
    EXPECT_EQ(agent.state(), IceState::Connected);

    // Then silence: requests go unanswered until the time-out has passed since the last answer.
    while (agent.state() == IceState::Connected && now < IceInstant{std::chrono::seconds(1100)}) {
        now = *agent.next_timeout();
        agent.handle_timeout(now);
        flush();
    }
    EXPECT_EQ(agent.state(), IceState::Failed);
    EXPECT_EQ(now, IceInstant{std::chrono::seconds(1000)} + 1s + 5s);
    EXPECT_FALSE(agent.selected_remote().has_value());
}

TEST_F(IceOverLoopback, OrdinaryChecksGoToSignalledCandidatesAndGiveUp) {
    sdp::Candidate far{"1", 1, 2122260223, controller_socket.local(), "host"};
    agent.add_remote_candidate(far, now);
    sdp::Candidate elsewhere{"2", 1, 2122260223, Endpoint(boost::asio::ip::make_address("192.0.2.9"), 9), "host"};
    agent.add_remote_candidate(elsewhere, now);  // a loopback base does not pair with it
    agent.handle_timeout(now);
    flush();
    auto check = controller_receive();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->type, stun::binding_request);
    // Unanswered, it is sent again with growing gaps, then the pair fails and nothing is left.
    int sent = 1;
    while (auto next = agent.next_timeout()) {
        now = *next;
        agent.handle_timeout(now);
        while (auto d = agent.pop_transmit()) ++sent;
    }
    EXPECT_EQ(sent, timings.max_tries);
    EXPECT_EQ(agent.state(), IceState::Checking) << "the connect deadline above the agent decides";
}

}  // namespace
}  // namespace zanur::webrtc
