// Graphics objects of the media layer: a device (one per adapter) and textures on it. Their
// pixels live in memory; the video processor scales and converts them as a GPU would.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zanur::video_encode::media {

enum class PixelFormat : std::uint32_t {
    bgra8 = 87,  // four bytes per pixel: B, G, R, A
    nv12 = 103,  // a luma plane, then interleaved Cb/Cr at half resolution
};

// Base of every graphics object: shared ownership stands in for reference counting, so a
// holder can ask for a counted reference (`owner`) from a plain pointer.
class GpuObject : public std::enable_shared_from_this<GpuObject> {
public:
    virtual ~GpuObject() = default;
    std::shared_ptr<const void> owner() const { return weak_from_this().lock(); }
};

class Device : public GpuObject {
public:
    explicit Device(std::uint64_t adapter_luid = 1) : adapter_luid_(adapter_luid) {}
    std::uint64_t adapter_luid() const { return adapter_luid_; }
    // Serialises work on the device's immediate context, as a multithread-protected device does.
    std::mutex& context_lock() const { return context_lock_; }

private:
    std::uint64_t adapter_luid_;
    mutable std::mutex context_lock_;
};

class Texture : public GpuObject {
public:
    Texture(PixelFormat format, std::uint32_t width, std::uint32_t height)
        : format_(format), width_(width), height_(height), pixels_(byte_size(format, width, height)) {}

    PixelFormat format() const { return format_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::vector<std::uint8_t>& pixels() { return pixels_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

    static std::size_t byte_size(PixelFormat format, std::uint32_t w, std::uint32_t h) {
        const std::size_t n = std::size_t(w) * h;
        return format == PixelFormat::bgra8 ? n * 4 : n + n / 2;
    }

private:
    PixelFormat format_;
    std::uint32_t width_, height_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace zanur::video_encode::media
