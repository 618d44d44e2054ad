#include <gtest/gtest.h>

#include "link/link_error.hpp"

namespace zanur::link {
namespace {

TEST(LinkError, DisplayTexts) {
    struct Case {
        LinkError error;
        std::string text;
    };
    const Case cases[] = {
        {DatagramTooLarge{1300, 1200}, "datagramme trop grand : 1300 > 1200"},
        {DatagramsUnsupported{}, "datagrammes non supportés par le pair"},
        {Closed{0x0801, true}, "connexion fermée (code 0x0801, par le pair : true)"},
        {Closed{0x0506, false}, "connexion fermée (code 0x0506, par le pair : false)"},
        {Closed{0x1234, true}, "connexion fermée (code 0x1234, par le pair : true)"},
        {DuplicateStream{4}, "flux dupliqué pour le canal 4"},
        {BadStreamPrefix{}, "premier octet de flux invalide"},
        {Frame{0x0506}, "trame invalide : STREAM_DUPLICATE"},
        {Frame{0x0000}, "trame invalide : OK"},
        {Transport{"timed out"}, "erreur de transport : timed out"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.error), c.text);
}

TEST(LinkError, CodeNames) {
    EXPECT_EQ(close_code_name(0x0101), "FRAME_TRUNCATED");
    EXPECT_EQ(close_code_name(0x0804), "SHUTTING_DOWN");
    EXPECT_EQ(close_code_name(0x0303), "ACCEPT_REFUSED");
    EXPECT_FALSE(close_code_name(0x0108));
    EXPECT_FALSE(close_code_name(0x0900));
}

TEST(LinkError, FromQuicEnding) {
    using K = ConnectionEnd::Kind;
    EXPECT_EQ(std::get<Closed>(link_error_from_quic({K::peer_application_close, 0x0506, {}})), (Closed{0x0506, true}));
    EXPECT_EQ(std::get<Closed>(link_error_from_quic({K::peer_application_close, 70'000, {}})), (Closed{0x0803, true}));
    EXPECT_EQ(std::get<Closed>(link_error_from_quic({K::local_close, 0x0801, {}})), (Closed{0x0803, false}));
    for (auto kind : {K::idle_timeout, K::stateless_reset, K::peer_transport_close, K::local_error}) {
        const ConnectionEnd end{kind, 0x0a, "x"};
        const auto e = link_error_from_quic(end);
        ASSERT_TRUE(std::holds_alternative<Transport>(e));
        EXPECT_EQ(std::get<Transport>(e).text, quic_end_text(end));
    }
}

TEST(LinkError, CloseSentences) {
    using K = ConnectionEnd::Kind;
    EXPECT_FALSE(close_reason_text(std::nullopt).has_value());
    EXPECT_EQ(close_reason_text(ConnectionEnd{K::local_close, 0x0801, {}}), "fermée localement");
    EXPECT_EQ(close_reason_text(ConnectionEnd{K::peer_application_close, 0x0801, {}}),
              "fermée par le pair (code applicatif 2049)");
    EXPECT_EQ(close_reason_text(ConnectionEnd{K::idle_timeout, 0, {}}),
              "délai d'inactivité QUIC dépassé (plus aucun paquet du pair)");
    EXPECT_EQ(close_reason_text(ConnectionEnd{K::stateless_reset, 0, {}}),
              "réinitialisée par le pair (stateless reset)");
    EXPECT_EQ(close_reason_text(ConnectionEnd{K::peer_transport_close, 0x0a, "bad frame"}),
              "fermée par le pair (erreur de transport closed by peer: PROTOCOL_VIOLATION: bad frame)");
    EXPECT_EQ(close_reason_text(ConnectionEnd{K::peer_transport_close, 0x178, {}}),
              "fermée par le pair (erreur de transport closed by peer: CRYPTO_ERROR (TLS alert 120))");
    EXPECT_EQ(close_reason_text(ConnectionEnd{K::local_error, 0, "handshake timed out"}), "handshake timed out");
}

}  // namespace
}  // namespace zanur::link
