// Capturer: images of one monitor at a time for the capture worker, as packed RGBA (scaled,
// pointer drawn in when asked) or as a shared native-size image with its changed rectangles.
#pragma once

#include "common/result.hpp"
#include "platform/capture/geometry.hpp"
#include "platform/error.hpp"
#include "platform/capture/pixel_pool.hpp"
#include "platform/display/screens.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zanur::capture {

// A native-size desktop image shared with the encoders; the capturer reuses it only once
// nobody else holds it.
struct PooledTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t device = 0;        // the capture device that made it
    std::vector<std::uint8_t> bgra;  // width·height·4 bytes, B, G, R, X
    // A CPU-readable copy made by the first whole-frame read-back, under its own lock.
    std::mutex copy_lock;
    std::optional<std::vector<std::uint8_t>> cpu_copy;
};

struct GpuFrame {
    std::shared_ptr<PooledTexture> texture;
    // Changed rectangles (output coordinates) relative to the caller's known image; none
    // means the whole image.
    std::shared_ptr<const std::vector<Rect>> dirty;
};

struct CapturedFrame {
    std::vector<std::uint8_t> pixels;  // RGBA, width·4 bytes per row, alpha 255; empty for a GPU image
    std::uint64_t sequence = 0;
    std::optional<GpuFrame> gpu;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Where `pixels` go back once the last reader lets the image go (none: simply freed), and
    // what they hold for the capture that takes them again.
    std::shared_ptr<PixelPool> pool;
    PixelsTag holds;
    // The tile codec's digest of each tile of `pixels` (codec::tile_digests), when the capture
    // made them while converting; null otherwise.
    std::shared_ptr<const std::vector<std::uint64_t>> tile_digests;
};

class Capturer {
public:
    virtual ~Capturer() = default;
    virtual Result<std::vector<display::ScreenInfo>, platform::PlatformError> screens() = 0;
    virtual Result<void, platform::PlatformError> start(std::uint32_t max_width, std::uint32_t fps) = 0;
    virtual Result<void, platform::PlatformError> set_limits(std::uint32_t max_width, std::uint32_t fps) = 0;
    // An image of monitor `screen` unless nothing changed since the caller's `known` sequence.
    virtual Result<std::optional<CapturedFrame>, platform::PlatformError> capture_frame(
        std::size_t screen, std::optional<std::uint64_t> known) = 0;
    virtual void stop() = 0;
    // Whether the pointer can be reported apart from the images.
    virtual bool supports_cursor_channel() = 0;
    // Whether the value changed.
    virtual bool set_draw_cursor(bool on) = 0;
    virtual void set_gpu_preferred(bool on) = 0;
    virtual void after_stop() = 0;
    // Called on the capturing thread when a picture of a screen needs a buffer and no spare one
    // is left: the caller may then let go of a published image of that screen that nobody reads
    // any more, so that its buffer comes back for the picture instead of a new one. Optional.
    virtual void set_buffer_reclaim(std::function<void(std::size_t screen)>) {}
};

}  // namespace zanur::capture
