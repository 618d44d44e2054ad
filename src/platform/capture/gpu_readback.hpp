// Reading a shared desktop image back to RGBA: only the changed tiles (rectangles of at most
// 64 × 64 pixels, all through one staging image laid out 16 cells to a row, one map) or the
// whole image at a requested size (through a CPU copy made once per image and reused).
#pragma once

#include "platform/capture/geometry.hpp"
#include "platform/capture/capturer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zanur::capture {

inline constexpr std::uint32_t CELL = 64;           // the largest tile, and one staging cell
inline constexpr std::uint32_t CELLS_PER_ROW = 16;

// A CPU-readable image on the device.
class StagingImage {
public:
    virtual ~StagingImage() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
};

// A mapped staging image: B, G, R, A rows `pitch` bytes apart; `data` may be null when the
// system mapped nothing.
struct Mapping {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::size_t pitch = 0;
};

// What the read-backs need of the device that made an image.
class Device {
public:
    virtual ~Device() = default;
    // A staging image of B, G, R, A pixels; nothing when it cannot be made.
    virtual std::unique_ptr<StagingImage> create_staging(std::uint32_t width, std::uint32_t height) = 0;
    // Copies the source box (x, y, w, h) of the texture to (dx, dy) of the staging image.
    virtual void copy_region(StagingImage& staging, std::uint32_t dx, std::uint32_t dy,
                             const capture::PooledTexture& texture, const capture::Rect& box) = 0;
    virtual std::optional<Mapping> map(StagingImage& staging) = 0;
    virtual void unmap(StagingImage& staging) = 0;
    // The texture's CPU copy (texture size, B, G, R, A, packed rows); nothing when it cannot be made.
    virtual std::optional<std::vector<std::uint8_t>> create_frame_copy(const capture::PooledTexture& texture) = 0;
    // Copies the whole texture into its CPU copy; false when the copy or its reading fails.
    virtual bool copy_resource(std::vector<std::uint8_t>& copy, const capture::PooledTexture& texture) = 0;
};

// The device of images that already live in memory (the X11 backend's shared images).
std::shared_ptr<Device> memory_device();

// One RGBA image (w·h·4 bytes, alpha 255) per rectangle, in order; none when a rectangle is
// empty, larger than a cell or outside the texture, or the device fails.
std::optional<std::vector<std::vector<std::uint8_t>>> read_back_rects(Device& device,
                                                                      const capture::PooledTexture& texture,
                                                                      std::span<const capture::Rect> rects);

// The whole texture as RGBA of width × height, area-averaged when the size differs; the
// texture's CPU copy is made at first use and kept with it.
std::optional<std::vector<std::uint8_t>> read_back_frame(Device& device, capture::PooledTexture& texture,
                                                         std::uint32_t width, std::uint32_t height);

}  // namespace zanur::capture
