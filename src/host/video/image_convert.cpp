#include "host/video/image_convert.hpp"

#include <system_error>
#include <thread>

#include "codec/tile_encoder.hpp"
#include "common/thread_name.hpp"
#include "platform/capture/gpu_readback.hpp"

namespace zanur::host::video {

namespace {

constexpr std::uint32_t TILE = 64;

bool start_detached(const std::string& name, std::function<void()> body) {
    try {
        std::jthread thread = start_named_thread(name, std::move(body));
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::vector<zanur::capture::Rect> tile_rects(std::span<const std::uint64_t> tiles, std::uint32_t width,
                                             std::uint32_t height) {
    const std::uint64_t columns = (std::uint64_t(width) + TILE - 1) / TILE;
    std::vector<zanur::capture::Rect> rects;
    rects.reserve(tiles.size());
    for (const std::uint64_t i : tiles) {
        const std::uint64_t x = columns == 0 ? 0 : (i % columns) * TILE;
        const std::uint64_t y = columns == 0 ? 0 : (i / columns) * TILE;
        zanur::capture::Rect r;
        if (x < width && y < height) {
            r.x = std::uint32_t(x);
            r.y = std::uint32_t(y);
            r.w = std::uint32_t(std::min<std::uint64_t>(TILE, width - x));
            r.h = std::uint32_t(std::min<std::uint64_t>(TILE, height - y));
        }
        rects.push_back(r);
    }
    return rects;
}

std::optional<std::vector<std::vector<std::uint8_t>>> convert_rects(const FrameRef& frame,
                                                                     std::span<const zanur::capture::Rect> rects) {
    if (!frame.frame) return std::nullopt;
    const auto& texture = frame.frame->texture();
    // A shared image of another size is scaled when read whole; its rectangles would not match.
    if (!texture || texture->width != frame.width || texture->height != frame.height) return std::nullopt;
    return zanur::capture::read_back_rects(*zanur::capture::memory_device(), *texture, rects);
}

std::optional<std::vector<std::vector<std::uint8_t>>> read_back_tiles(const FrameRef& frame,
                                                                       std::span<const std::uint64_t> tiles,
                                                                       std::uint32_t width, std::uint32_t height) {
    const auto rects = tile_rects(tiles, width, height);
    return convert_rects(frame, rects);
}

VideoOutput run_convert_job(const ConvertRequest& r) {
    if (!r.frame || r.tiles.empty() || r.width > r.frame->width || r.height > r.frame->height) return ImageMissing{};
    const auto rects = tile_rects(r.tiles, r.width, r.height);
    std::vector<codec::DirtyTile> dirty;
    dirty.reserve(rects.size());
    const auto converted = convert_rects(*r.frame, rects);
    if (converted && converted->size() == rects.size()) {
        for (std::size_t k = 0; k < rects.size(); ++k)
            dirty.push_back(codec::DirtyTile{(*converted)[k], r.tiles[k], 0, std::uint64_t(rects[k].w) * 4, 1});
    } else {
        // Frames in memory, and shared images that cannot be read in pieces: the frame's own
        // pixels (all zeros when its read-back failed).
        const auto* pixels = r.frame->pixels();
        const std::uint64_t stride = std::uint64_t(r.frame->width) * 4;
        if (!pixels || pixels->size() < stride * r.frame->height) return ImageMissing{};
        for (std::size_t k = 0; k < rects.size(); ++k)
            dirty.push_back(codec::DirtyTile{*pixels, r.tiles[k], rects[k].y * stride + std::uint64_t(rects[k].x) * 4,
                                             stride, 1});
    }
    auto batch = codec::encode_tiles(dirty, r.width, r.height, r.budget, r.message_cap);
    if (!batch || (batch->messages.empty() && batch->lossy.empty())) return ImageMissing{};
    Image out;
    out.display = r.display;
    out.pass = r.pass;
    out.width = r.width;
    out.height = r.height;
    for (auto& m : batch->messages) {
        out.messages.push_back(std::move(m.bytes));
        out.tiles.push_back(std::move(m.tiles));
    }
    out.not_sent = std::move(batch->lossy);
    return out;
}

void spawn_convert_thread(ConvertRequest request, std::int32_t number, const ThreadStarter& start) {
    auto subscriber = request.subscriber;
    const std::string name = "zanur-overlay-" + std::to_string(number);
    auto body = [request = std::move(request)]() { request.subscriber->push(run_convert_job(request)); };
    const bool started = start ? start(name, std::move(body)) : start_detached(name, std::move(body));
    if (!started && subscriber) subscriber->push(ImageMissing{});
}

}  // namespace zanur::host::video
