#include "host/workers/display_owner_ids.hpp"

namespace zanur::host::workers {

std::vector<std::int32_t> collect_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                            std::uint64_t owner, std::optional<std::int32_t> filter) {
    std::vector<std::int32_t> out;
    for (const auto& [o, id] : pairs)
        if (o == owner && (!filter || *filter == id)) out.push_back(id);
    return out;
}

std::vector<std::int32_t> collect_all_owner_ids(std::span<const std::pair<std::uint64_t, std::int32_t>> pairs,
                                                std::uint64_t owner) {
    return collect_owner_ids(pairs, owner, std::nullopt);
}

}  // namespace zanur::host::workers
