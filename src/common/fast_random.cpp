#include "common/fast_random.hpp"

#include <cstdint>
#include <cstring>

namespace zanur {
namespace {

class Xoshiro final : public RandomSource {
public:
    Xoshiro() {
        OsRandom os;
        std::uint8_t seed[sizeof s_];
        do {
            (void)os.fill(seed);
            std::memcpy(s_, seed, sizeof s_);
        } while ((s_[0] | s_[1] | s_[2] | s_[3]) == 0);  // the all-zero state never leaves zero
    }

    bool fill(std::span<std::uint8_t> out) override {
        std::size_t i = 0;
        while (i < out.size()) {
            std::uint64_t v = next();
            for (int k = 0; k < 8 && i < out.size(); ++k, ++i) {
                out[i] = static_cast<std::uint8_t>(v);
                v >>= 8;
            }
        }
        return true;
    }

    std::optional<std::uint32_t> below(std::uint32_t n) override {
        if (n == 0) return 0u;
        // Lemire's multiply-and-reject: uniform without a division in the common case.
        std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next() >> 32)) * n;
        std::uint32_t low = static_cast<std::uint32_t>(m);
        if (low < n) {
            const std::uint32_t threshold = static_cast<std::uint32_t>(-n) % n;
            while (low < threshold) {
                m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next() >> 32)) * n;
                low = static_cast<std::uint32_t>(m);
            }
        }
        return static_cast<std::uint32_t>(m >> 32);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    std::uint64_t s_[4];
};

}  // namespace

RandomSource& thread_fast_random() {
    thread_local Xoshiro generator;
    return generator;
}

}  // namespace zanur
