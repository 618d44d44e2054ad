#include "common/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zanur {
namespace {

TEST(SipHash, ReferenceVector) {
    // The reference vector of the SipHash paper: key 00..0f, message 00..0e.
    SipKey key;
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> msg(15);
    for (int i = 0; i < 15; ++i) msg[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(siphash24(key, msg), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(siphash24(key, {}), 0x726fdb47dd0e0e31ULL);
}

}  // namespace
}  // namespace zanur
