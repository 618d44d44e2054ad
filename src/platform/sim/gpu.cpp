#include "platform/sim/local_objects.hpp"

#include <cstring>

namespace zanur::sim {

namespace {

class SimStaging final : public capture::StagingImage {
public:
    SimStaging(std::uint32_t w, std::uint32_t h, std::size_t pitch) : w_(w), h_(h), pitch(pitch), bytes(pitch * h, 0xEE) {}
    std::uint32_t width() const override { return w_; }
    std::uint32_t height() const override { return h_; }
    std::uint32_t w_, h_;
    std::size_t pitch;
    std::vector<std::uint8_t> bytes;  // padding and untouched cells keep a marker value
};

}  // namespace

std::unique_ptr<capture::StagingImage> SimGpuDevice::create_staging(std::uint32_t width, std::uint32_t height) {
    std::lock_guard g(lock);
    stagings.emplace_back(width, height);
    if (staging_fails) return nullptr;
    return std::make_unique<SimStaging>(width, height, std::size_t{width} * 4 + row_padding);
}

void SimGpuDevice::copy_region(capture::StagingImage& staging, std::uint32_t dx, std::uint32_t dy,
                               const capture::PooledTexture& t, const capture::Rect& box) {
    std::lock_guard g(lock);
    copies.push_back(Copy{dx, dy, box});
    auto& s = static_cast<SimStaging&>(staging);
    // Like the system, a copy that does not fit is dropped.
    if (std::uint64_t{dx} + box.w > s.w_ || std::uint64_t{dy} + box.h > s.h_) return;
    if (std::uint64_t{box.x} + box.w > t.width || std::uint64_t{box.y} + box.h > t.height) return;
    for (std::uint32_t row = 0; row < box.h; ++row)
        std::memcpy(&s.bytes[std::size_t{dy + row} * s.pitch + std::size_t{dx} * 4],
                    &t.bgra[(std::size_t{box.y + row} * t.width + box.x) * 4], std::size_t{box.w} * 4);
}

std::optional<capture::Mapping> SimGpuDevice::map(capture::StagingImage& staging) {
    std::lock_guard g(lock);
    ++maps;
    if (map_fails) return std::nullopt;
    auto& s = static_cast<SimStaging&>(staging);
    if (map_without_data) return capture::Mapping{nullptr, 0, s.pitch};
    return capture::Mapping{s.bytes.data(), s.bytes.size(), s.pitch};
}

void SimGpuDevice::unmap(capture::StagingImage&) {
    std::lock_guard g(lock);
    ++unmaps;
}

std::optional<std::vector<std::uint8_t>> SimGpuDevice::create_frame_copy(const capture::PooledTexture& t) {
    std::lock_guard g(lock);
    ++frame_copies;
    if (frame_copy_fails) return std::nullopt;
    return std::vector<std::uint8_t>(std::size_t{t.width} * t.height * 4, 0);
}

bool SimGpuDevice::copy_resource(std::vector<std::uint8_t>& copy, const capture::PooledTexture& t) {
    std::lock_guard g(lock);
    ++resource_copies;
    if (map_fails || t.bgra.size() != copy.size()) return false;
    std::memcpy(copy.data(), t.bgra.data(), copy.size());
    return true;
}

}  // namespace zanur::sim
