// Reading a browser's data-channel offer and writing our answer.
#include <gtest/gtest.h>

#include "vexo-webrtc/sdp.hpp"

namespace zanur::webrtc::sdp {
namespace {

// The shape of a browser's offer with only data channels.
const std::string browser_offer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:1467250027 1 udp 2122260223 127.0.0.1 46243 typ host generation 0 network-id 1\r\n"
    "a=candidate:3915463327 1 udp 2122194687 7d6a1c1e-8b.local 51234 typ host generation 0\r\n"
    "a=ice-ufrag:Ivt3\r\n"
    "a=ice-pwd:8bKpVvHbgD2Wx4Ee4F0a2jJz\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 5F:3D:2B:0A:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:01:02:03:04:05:06:07:08:09:0A:0B:0C\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

TEST(Sdp, BrowserOfferReads) {
    const auto offer = parse_offer(browser_offer);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->ice_ufrag, "Ivt3");
    EXPECT_EQ(offer->ice_pwd, "8bKpVvHbgD2Wx4Ee4F0a2jJz");
    EXPECT_EQ(offer->fingerprint_algorithm, "sha-256");
    ASSERT_EQ(offer->fingerprint.size(), 32u);
    EXPECT_EQ(offer->fingerprint[0], 0x5F);
    EXPECT_EQ(offer->fingerprint[31], 0x0C);
    EXPECT_EQ(offer->setup, "actpass");
    ASSERT_TRUE(offer->application.has_value());
    EXPECT_EQ(offer->sections[*offer->application].mid, "0");
    EXPECT_EQ(offer->sctp_port, 5000);
    EXPECT_EQ(offer->max_message_size, 262144u);
    ASSERT_EQ(offer->candidates.size(), 2u);
}

TEST(Sdp, OffersThatCannotBeAnsweredAreRefusedOrHaveNoDataSection) {
    struct Case { std::string text; bool reads; bool has_application; const char* what; };
    auto without = [](std::string text, std::string_view line) {
        const auto at = text.find(line);
        return text.erase(at, text.find("\r\n", at) + 2 - at);
    };
    std::string audio_only = browser_offer;
    audio_only.replace(audio_only.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"),
                       std::string_view("m=application 9 UDP/DTLS/SCTP webrtc-datachannel").size(),
                       "m=audio 9 UDP/TLS/RTP/SAVPF 111");
    const Case cases[] = {
        {"", false, false, "empty"},
        {"hello", false, false, "not SDP"},
        {without(browser_offer, "a=ice-pwd"), false, false, "no ICE password"},
        {without(browser_offer, "a=fingerprint"), false, false, "no fingerprint"},
        {[&] { auto t = browser_offer; t.replace(t.find("5F:3D"), 5, "5F-3D"); return t; }(), false, false,
         "malformed fingerprint"},
        {audio_only, true, false, "no data-channel section"},
    };
    for (const auto& c : cases) {
        const auto offer = parse_offer(c.text);
        EXPECT_EQ(offer.has_value(), c.reads) << c.what;
        if (offer) {
            EXPECT_EQ(offer->application.has_value(), c.has_application) << c.what;
        }
    }
}

TEST(Sdp, CandidateLines) {
    struct Case { const char* text; bool usable; const char* address; int port; };
    const Case cases[] = {
        {"candidate:1 1 udp 2122260223 127.0.0.1 46243 typ host generation 0", true, "127.0.0.1", 46243},
        {"candidate:2 1 UDP 1686052607 203.0.113.7 61000 typ srflx raddr 10.0.0.2 rport 5000", true, "203.0.113.7", 61000},
        {"candidate:3 1 udp 2122262783 ::1 5000 typ host", true, "::1", 5000},
        {"candidate:4 1 udp 2122194687 7d6a1c1e-8b.local 51234 typ host", false, "", 0},
        {"candidate:5 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active", false, "", 0},
        {"candidate:6 1 udp 2122260223 127.0.0.1 70000 typ host", false, "", 0},
        {"candidate:7 1 udp 2122260223 127.0.0.1", false, "", 0},
        {"a=candidate:8 1 udp 1 127.0.0.1 9 typ host", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto cand = parse_candidate(c.text);
        EXPECT_EQ(cand.has_value(), c.usable) << c.text;
        if (cand) {
            EXPECT_EQ(cand->address.address().to_string(), c.address);
            EXPECT_EQ(cand->address.port(), c.port);
        }
    }
}

TEST(Sdp, AnswerCarriesOurCredentialsAndEveryCandidateAndReadsBack) {
    auto offer = *parse_offer(browser_offer);
    AnswerParams params;
    params.ice_ufrag = "abcd";
    params.ice_pwd = "0123456789abcdefghijkl";
    params.fingerprint = "AA:BB:CC";
    params.setup = "passive";
    const boost::asio::ip::udp::endpoint host(boost::asio::ip::make_address("192.168.1.20"), 40000);
    const boost::asio::ip::udp::endpoint pub(boost::asio::ip::make_address("203.0.113.5"), 61111);
    params.candidates = {{"host", host, std::nullopt, 2130706431, "1"}, {"srflx", pub, host, 1694498815, "2"}};
    const std::string answer = write_answer(offer, params);
    EXPECT_NE(answer.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=setup:passive\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=mid:0\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=candidate:2 1 udp 1694498815 203.0.113.5 61111 typ srflx raddr 192.168.1.20 rport 40000\r\n"),
              std::string::npos);
    // Our own reader takes the answer back (a browser reads it in the end-to-end tests).
    auto again = parse_offer(answer);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ice_ufrag, "abcd");
    EXPECT_EQ(again->fingerprint, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
    ASSERT_EQ(again->candidates.size(), 2u);
    EXPECT_EQ(parse_candidate(again->candidates[0])->address, host);

    // A section we do not take (audio beside the data channel) is refused with port 0.
    std::string with_audio = browser_offer + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\n";
    const std::string answer2 = write_answer(*parse_offer(with_audio), params);
    EXPECT_NE(answer2.find("m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zanur::webrtc::sdp
