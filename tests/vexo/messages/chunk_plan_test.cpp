#include "vexo/messages/chunk_plan.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zanur::vexo::messages {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ChunkPlan, ChunkPlanCutsPiecesInOrder) {
    const Bytes payload = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto plan = chunk_plan(payload, 4);
    EXPECT_EQ(plan.count(), 3u);
    std::vector<Bytes> pieces;
    while (!plan.done()) {
        auto p = plan.next();
        pieces.emplace_back(p.begin(), p.end());
    }
    EXPECT_EQ(pieces, (std::vector<Bytes>{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}}));
    EXPECT_TRUE(plan.next().empty());
    auto ones = chunk_plan(payload, 0);
    EXPECT_EQ(ones.count(), 10u);
    EXPECT_EQ(ones.next().size(), 1u);
    EXPECT_EQ(chunk_plan({}, 16).count(), 0u);
}

}  // namespace
}  // namespace zanur::vexo::messages
