#include "host/session/active/end_report.hpp"

#include <gtest/gtest.h>

namespace zanur::host::session::active {
namespace {

TEST(EndReport, QuicSummaryCountsWholeKibibytesAndLostOfSentPackets) {
    EXPECT_EQ(quic_summary("connexion encore ouverte", 10'240, 2'047, 3, 100),
              ", QUIC : connexion encore ouverte, émis 10 Ko, reçus 1 Ko, paquets perdus 3/100");
    EXPECT_EQ(quic_summary("x", 0, 0, 0, 0), ", QUIC : x, émis 0 Ko, reçus 0 Ko, paquets perdus 0/0");
}

TEST(EndReport, TheQuicSuffixEndsTheSummaryLine) {
    const Instant start{};
    EndValues v{"QUIC direct", "10.0.0.2", start, 10, ", QUIC : y, émis 1 Ko, reçus 2 Ko, paquets perdus 0/9"};
    const auto line = summary_line(core::SessionEndReason::ConnectionLost, v, start + std::chrono::seconds(4));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "session terminée (QUIC direct, pair 10.0.0.2) : connexion perdue (fin du flux sans bye), durée 4 s"
                     ", QUIC : y, émis 1 Ko, reçus 2 Ko, paquets perdus 0/9");
    EXPECT_FALSE(summary_line(core::SessionEndReason::EngineStopped, v, start));
}

}  // namespace
}  // namespace zanur::host::session::active
