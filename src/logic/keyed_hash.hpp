// SipHash-2-4: a keyed hash for tables whose keys come from the network, so that a peer
// cannot choose keys that collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace zanur {

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view data);

struct SeededStringHash {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(siphash24(k0, k1, s)); }
};

}  // namespace zanur
