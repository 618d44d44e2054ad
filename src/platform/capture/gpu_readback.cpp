#include "platform/capture/gpu_readback.hpp"

#include "platform/capture/pixels.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zanur::capture {

namespace {

bool fits(const capture::Rect& r, const capture::PooledTexture& t) {
    if (r.w < 1 || r.w > CELL || r.h < 1 || r.h > CELL) return false;
    // In 64 bits the sums cannot wrap.
    return std::uint64_t{r.x} + r.w <= t.width && std::uint64_t{r.y} + r.h <= t.height;
}

class MemoryStaging final : public StagingImage {
public:
    MemoryStaging(std::uint32_t w, std::uint32_t h) : w_(w), h_(h), bytes(std::size_t{w} * h * 4, 0) {}
    std::uint32_t width() const override { return w_; }
    std::uint32_t height() const override { return h_; }
    std::uint32_t w_, h_;
    std::vector<std::uint8_t> bytes;
};

// Images already in memory: "copies" are plain copies of B, G, R, X rows.
class MemoryDevice final : public Device {
public:
    std::unique_ptr<StagingImage> create_staging(std::uint32_t width, std::uint32_t height) override {
        return std::make_unique<MemoryStaging>(width, height);
    }
    void copy_region(StagingImage& staging, std::uint32_t dx, std::uint32_t dy, const capture::PooledTexture& t,
                     const capture::Rect& box) override {
        auto& s = static_cast<MemoryStaging&>(staging);
        if (t.bgra.size() < std::size_t{t.width} * t.height * 4) return;
        for (std::uint32_t row = 0; row < box.h; ++row)
            std::memcpy(&s.bytes[(std::size_t{dy + row} * s.w_ + dx) * 4],
                        &t.bgra[(std::size_t{box.y + row} * t.width + box.x) * 4], std::size_t{box.w} * 4);
    }
    std::optional<Mapping> map(StagingImage& staging) override {
        auto& s = static_cast<MemoryStaging&>(staging);
        return Mapping{s.bytes.data(), s.bytes.size(), std::size_t{s.w_} * 4};
    }
    void unmap(StagingImage&) override {}
    std::optional<std::vector<std::uint8_t>> create_frame_copy(const capture::PooledTexture& t) override {
        return std::vector<std::uint8_t>(std::size_t{t.width} * t.height * 4, 0);
    }
    bool copy_resource(std::vector<std::uint8_t>& copy, const capture::PooledTexture& t) override {
        if (t.bgra.size() != copy.size()) return false;
        std::memcpy(copy.data(), t.bgra.data(), copy.size());
        return true;
    }
};

}  // namespace

std::shared_ptr<Device> memory_device() {
    static const std::shared_ptr<Device> device = std::make_shared<MemoryDevice>();
    return device;
}

std::optional<std::vector<std::vector<std::uint8_t>>> read_back_rects(Device& device,
                                                                      const capture::PooledTexture& texture,
                                                                      std::span<const capture::Rect> rects) {
    std::vector<std::vector<std::uint8_t>> out;
    if (rects.empty()) return out;
    if (rects.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (!std::all_of(rects.begin(), rects.end(), [&](const capture::Rect& r) { return fits(r, texture); }))
        return std::nullopt;

    // Every tile of the frame in one staging image, 16 cells to a row: one map, one unmap.
    const std::uint64_t n = rects.size();
    const std::uint64_t staging_w = std::min<std::uint64_t>(n, CELLS_PER_ROW) * CELL;
    const std::uint64_t staging_h = ((n - 1) / CELLS_PER_ROW) * CELL + CELL;
    if (staging_h > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto staging = device.create_staging(static_cast<std::uint32_t>(staging_w), static_cast<std::uint32_t>(staging_h));
    if (!staging) return std::nullopt;

    for (std::uint64_t k = 0; k < n; ++k)
        device.copy_region(*staging, static_cast<std::uint32_t>(CELL * (k % CELLS_PER_ROW)),
                           static_cast<std::uint32_t>(CELL * (k / CELLS_PER_ROW)), texture, rects[k]);

    const std::optional<Mapping> m = device.map(*staging);
    if (!m) return std::nullopt;
    if (!m->data) {
        device.unmap(*staging);
        return std::nullopt;
    }
    out.reserve(rects.size());
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t start = CELL * (k / CELLS_PER_ROW) * std::uint64_t{m->pitch} + (k % CELLS_PER_ROW) * CELL * 4;
        const std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(start, m->length));
        out.push_back(capture::bgra_to_rgba(m->data + offset, m->length - offset, m->pitch, rects[k].w, rects[k].h));
    }
    device.unmap(*staging);
    return out;
}

std::optional<std::vector<std::uint8_t>> read_back_frame(Device& device, capture::PooledTexture& texture,
                                                         std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    std::lock_guard g(texture.copy_lock);
    if (!texture.cpu_copy) {
        texture.cpu_copy = device.create_frame_copy(texture);
        if (!texture.cpu_copy) return std::nullopt;
    }
    std::vector<std::uint8_t>& copy = *texture.cpu_copy;
    if (!device.copy_resource(copy, texture)) return std::nullopt;
    const std::size_t pitch = std::size_t{texture.width} * 4;
    if (width == texture.width && height == texture.height)
        return capture::bgra_to_rgba(copy.data(), copy.size(), pitch, width, height);
    std::vector<std::uint8_t> scaled(std::size_t{width} * height * 4);
    if (!capture::resample(copy.data(), copy.size(), pitch, texture.width, texture.height, 0, width, height,
                          scaled.data(), scaled.size()))
        return std::nullopt;
    return capture::bgra_to_rgba(scaled.data(), scaled.size(), std::size_t{width} * 4, width, height);
}

}  // namespace zanur::capture
