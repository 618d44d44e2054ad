// Overlay conversions ("zanur-overlay-N"): settled tiles of one display's latest encoded picture
// read out of the frame (straight from its shared image when it has one) and coded without loss
// on a thread of their own, the result pushed to the peer's queue beside its access units.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/video/output_queue.hpp"

namespace zanur::host::video {

// One conversion: the tiles (ascending, over 64×64 tiles of a width × height picture) of a frame.
struct ConvertRequest {
    SubscriberPtr subscriber;
    std::shared_ptr<const FrameRef> frame;
    std::uint8_t display = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint64_t> tiles;
    std::uint64_t budget = 0;       // bytes for every message together
    std::uint64_t message_cap = 0;  // bytes for one message
    std::uint64_t pass = 0;         // the refresh pass the tiles belong to
};

// The pixel rectangle of each tile; a tile that starts outside the picture gets an empty one.
std::vector<zanur::capture::Rect> tile_rects(std::span<const std::uint64_t> tiles, std::uint32_t width,
                                             std::uint32_t height);

// RGBA copies of the rectangles read from the frame's shared image; none when the frame has no
// shared image of its own size or a rectangle cannot be read from it.
std::optional<std::vector<std::vector<std::uint8_t>>> convert_rects(const FrameRef& frame,
                                                                     std::span<const zanur::capture::Rect> rects);

// The tiles of a frame with a shared image, read back one rectangle each; none as convert_rects.
std::optional<std::vector<std::vector<std::uint8_t>>> read_back_tiles(const FrameRef& frame,
                                                                       std::span<const std::uint64_t> tiles,
                                                                       std::uint32_t width, std::uint32_t height);

// The conversion itself: Image, or ImageMissing when nothing could be coded.
VideoOutput run_convert_job(const ConvertRequest& request);

// Runs `body` on a detached thread called `name`; false when the system refused the thread.
using ThreadStarter = std::function<bool(const std::string& name, std::function<void()> body)>;

// Starts "zanur-overlay-<number>" on the request; its output goes to the request's subscriber.
// A thread that cannot start leaves ImageMissing there instead, so the peer never waits for it.
void spawn_convert_thread(ConvertRequest request, std::int32_t number, const ThreadStarter& start = {});

}  // namespace zanur::host::video
