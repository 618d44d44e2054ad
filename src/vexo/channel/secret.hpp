// Fixed-size secret buffers that wipe themselves when dropped, and constant-time comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zanur::vexo::channel {

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);
void wipe(std::vector<std::uint8_t>& bytes);

// True when both byte strings have the same length and content; the time taken depends
// only on the length, never on where the first difference lies.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// N secret bytes (keys, shared secrets, proofs). Every copy wipes itself on destruction.
template <std::size_t N>
class Secret {
public:
    Secret() = default;
    explicit Secret(std::span<const std::uint8_t, N> bytes) {
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
    }
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { clear(); }

    void clear() { wipe(std::span<std::uint8_t>(bytes_)); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::span<std::uint8_t, N> span() { return bytes_; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }
    operator std::span<const std::uint8_t>() const { return bytes_; }

    // Constant time, so that a secret can be checked against an expected value safely.
    bool equals(std::span<const std::uint8_t> other) const { return constant_time_equal(bytes_, other); }

private:
    std::array<std::uint8_t, N> bytes_{};
};

using SecretKey = Secret<32>;

}  // namespace zanur::vexo::channel
