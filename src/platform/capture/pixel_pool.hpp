// Image buffers handed back once nobody reads them, so that the next captured image is written
// into pages already mapped instead of fresh ones that the system must zero first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture/geometry.hpp"

namespace zanur::capture {

// What a published buffer holds, so that it can be brought up to date instead of converted whole.
struct PixelsTag {
    std::uint64_t owner = 0;      // the PublishedTiles that wrote it; 0: unknown
    std::uint64_t version = 0;    // the owner's picture it shows
    std::optional<Rect> pointer;  // where a pointer was drawn over it
};

class PixelPool {
public:
    explicit PixelPool(std::size_t keep) : keep_(keep) {}

    // A buffer of `bytes` bytes: a returned one of that size (contents left over, described in
    // `held` when given), else a new zeroed one (`held` then unknown). Without a returned one,
    // `reclaim` is called first: a buffer it makes come back (on this thread) is taken, whatever
    // the pool keeps otherwise.
    std::vector<std::uint8_t> take(std::size_t bytes, PixelsTag* held = nullptr,
                                   const std::function<void()>& reclaim = {});

    // Keeps the buffer and what it holds for a later take() while fewer than `keep` wait; frees
    // it otherwise.
    void give(std::vector<std::uint8_t> buffer, PixelsTag holds = {});

private:
    struct Spare {
        std::vector<std::uint8_t> pixels;
        PixelsTag holds;
    };
    bool take_spare_locked(std::size_t bytes, PixelsTag* held, std::vector<std::uint8_t>& out);

    std::mutex lock_;
    std::vector<Spare> spare_;
    const std::size_t keep_;
    std::size_t awaited_ = 0;  // buffers a take() waits for from its reclaim, kept beyond `keep_`
};

}  // namespace zanur::capture
