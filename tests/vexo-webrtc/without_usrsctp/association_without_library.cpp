// The SCTP association on a host where usrsctp cannot be opened: no association gets a socket,
// and every call on one (and the process-wide statistics) is harmless and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "vexo-webrtc/sctp_association.hpp"

namespace zanur::webrtc {
namespace {

TEST(SctpWithoutLibrary, StatisticsCountNothing) { EXPECT_EQ(sctp_retransmission_timeouts(), 0u); }

TEST(SctpWithoutLibrary, AnAssociationHasNoSocketAndEveryCallIsHarmless) {
    const auto now = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; ++round) {  // the second finds the failed open already made
        SctpAssociation association(5000, 5000);
        EXPECT_FALSE(association.valid());
        association.connect();
        const std::vector<std::uint8_t> packet(64, 0x42);
        association.handle_packet(packet);
        association.handle_timers(now);
        association.handle_timers(now + std::chrono::seconds(1));
        EXPECT_FALSE(association.send(1, packet, true, std::nullopt));
        EXPECT_FALSE(association.send(1, {}, false, std::uint16_t{0}));
        association.close_stream(1);
        EXPECT_EQ(association.buffered_amount(), 0u);
        EXPECT_FALSE(association.pop_packet());
        EXPECT_FALSE(association.pop_event());
    }
    EXPECT_EQ(sctp_retransmission_timeouts(), 0u);
}

}  // namespace
}  // namespace zanur::webrtc
