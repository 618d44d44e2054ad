// The virtual displays a session owns, from the host's (owner, display id) pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zanur::host::workers {

// The ids owned by `owner` (only `filter` when one is given), in the pairs' order.
std::vector<std::int32_t> collect_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                            std::uint64_t owner, std::optional<std::int32_t> filter);
std::vector<std::int32_t> collect_all_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                                std::uint64_t owner);

}  // namespace zanur::host::workers
