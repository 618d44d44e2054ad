// Image buffers handed back once nobody reads them, so that the next captured image is written
// into pages already mapped instead of fresh ones that the system must zero first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zanur::capture {

class PixelPool {
public:
    explicit PixelPool(std::size_t keep) : keep_(keep) {}

    // A buffer of `bytes` bytes: a returned one of that size (contents left over), else a new
    // zeroed one.
    std::vector<std::uint8_t> take(std::size_t bytes);

    // Keeps the buffer for a later take() while fewer than `keep` wait; frees it otherwise.
    void give(std::vector<std::uint8_t> buffer);

private:
    std::mutex lock_;
    std::vector<std::vector<std::uint8_t>> spare_;
    const std::size_t keep_;
};

}  // namespace zanur::capture
