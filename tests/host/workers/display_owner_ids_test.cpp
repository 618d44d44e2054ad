// The virtual displays a session owns.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "host/workers/display_owner_ids.hpp"

namespace zanur::host::workers {
namespace {

TEST(OwnerIds, FilterByOwnerAndId) {
    const std::vector<std::pair<std::uint64_t, std::int32_t>> pairs{{1, 10}, {2, 11}, {1, 12}, {1, 10}};
    EXPECT_EQ(collect_all_owner_ids(pairs, 1), (std::vector<std::int32_t>{10, 12, 10}));
    EXPECT_EQ(collect_owner_ids(pairs, 1, 10), (std::vector<std::int32_t>{10, 10}));
    EXPECT_TRUE(collect_owner_ids(pairs, 3, std::nullopt).empty());
}

}  // namespace
}  // namespace zanur::host::workers
