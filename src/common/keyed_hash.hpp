// SipHash-2-4 with a random key: the hash of tables whose keys come from remote peers,
// so that nobody can choose keys that all land in one bucket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace zanur {

using SipKey = std::array<std::uint8_t, 16>;

std::uint64_t siphash24(const SipKey& key, std::span<const std::uint8_t> data);

// A key drawn from `random`; all zero (still a working hash) when the source fails.
SipKey random_sip_key(RandomSource& random);
// A key drawn from the system's random source.
SipKey system_sip_key();

// Hasher for unordered containers of std::string keys.
struct KeyedStringHash {
    using is_transparent = void;   // look up std::string keys by std::string_view
    SipKey key{};
    std::size_t operator()(std::string_view s) const {
        return static_cast<std::size_t>(
            siphash24(key, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
    }
};

}  // namespace zanur
