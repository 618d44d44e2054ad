// One conversion of the image path, run on the blocking pool: a captured frame to a legacy,
// scaled or tile frame message, or a refinement pass over the displays' lossy tiles. The job
// owns the codec's cache while it runs and hands it back with its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "codec/frame_codec.hpp"
#include "codec/tile_grid.hpp"
#include "host/capture/thread.hpp"

namespace zanur::host::session::active {

enum class ImageMode : std::uint8_t { Legacy = 0, Scaled = 1, Tile = 2 };

// The frame codec's per-session state: the last frame of each display and its lossy tiles.
struct ConversionCache {
    codec::FrameCodecState codec;
    // Held by a refinement pass while it runs, shared by the sessions; none: passes never wait.
    // A pass over a whole screen of lossy tiles holds the raw tiles and their deflated copy at
    // once (megabytes), and the sessions watching one screen all find its tiles due at the same
    // moment after a change: one pass at a time keeps that peak to a single session's. A
    // pass's tiles and budget stay its own; it only waits for its turn.
    std::shared_ptr<std::mutex> refinement_turn;
};

// `shared`: where the tile messages of sessions with the same settings are shared; none: not.
// `refinement_turn`: the sessions' turn for refinement passes; none: each refines at once.
inline std::shared_ptr<ConversionCache> new_conversion_cache(std::shared_ptr<codec::SharedTileMessages> shared = nullptr,
                                                             std::shared_ptr<std::mutex> refinement_turn = nullptr) {
    auto cache = std::make_shared<ConversionCache>();
    cache->codec.shared = std::move(shared);
    cache->refinement_turn = std::move(refinement_turn);
    return cache;
}

// The displays whose last tile frame left lossy tiles to refine.
struct TileStates {
    std::set<std::uint8_t> displays;
};

struct FrameJob {
    capture::FramePtr frame;
    std::uint32_t target_width = 0;         // 0: no down-scaling
    std::optional<codec::TileOptions> tile;  // tile mode only
    bool force_full = false;
};

struct RefreshJob {
    std::vector<std::uint8_t> displays;  // in order; each payload takes the next frame id
    codec::TileOptions tile{};
};

// What the session remembers of the job in flight; it travels with the job and comes back.
struct JobMeta {
    std::chrono::steady_clock::time_point started;
    std::int64_t capture_us = 0;  // engine clock
    std::uint32_t frame_id = 0;
    std::uint32_t source_width = 0;
    ImageMode mode = ImageMode::Legacy;
    std::uint8_t display = 0;
};

struct ImageJob {
    std::shared_ptr<ConversionCache> cache;
    // A frame's first encode: on the corpus's screens level 4 gives 2 % more bytes than level 6
    // (4 % at most) for a third less deflate CPU, and half on a photograph's key frame.
    std::uint32_t zlib_level = 4;
    // Refinement resends tiles that went out lossy, photographic pixels nearly all, where a deeper
    // match search buys little: on the corpus's photograph level 1 gives 3.5 % more bytes than
    // level 2 for a third less CPU, and level 6 3 % fewer for two and a half times level 2's.
    std::uint32_t refine_zlib_level = 1;
    JobMeta meta;
    std::variant<FrameJob, RefreshJob> work;
};

// A frame message: the session's own bytes, then the tile message it may share with other
// sessions (none on the scaled and legacy paths).
struct FrameBytes {
    std::vector<std::uint8_t> head;
    std::shared_ptr<const std::vector<std::uint8_t>> tail;

    std::size_t size() const { return head.size() + (tail ? tail->size() : 0); }
};

// A converted frame; for tile mode whether the display still has lossy tiles to refine.
struct FrameOut {
    FrameBytes payload;
    bool lossy_left = false;
};
// The codec could not use its state for the display: nothing to send, the next frame is full.
struct ResetOut {};
// One refinement output: a payload, or a display with nothing left to refine (no payload). A
// display's pass may give several payloads, each with a frame id of its own.
struct RefreshPiece {
    std::uint32_t frame_id = 0;
    std::uint8_t display = 0;
    std::optional<FrameBytes> payload;
    bool lossy_left = false;
};
using RefreshOut = std::vector<RefreshPiece>;
struct Failed {};

struct JobResult {
    JobMeta meta;
    std::shared_ptr<ConversionCache> cache;
    std::variant<Failed, FrameOut, ResetOut, RefreshOut> out;
};

// Runs the job. A fault inside the codec gives a Failed result (the caller starts over with a
// fresh cache); it never throws.
JobResult run_image_job(ImageJob job) noexcept;

// Whether the cache holds lossy tiles of the display.
bool has_lossy_tiles(const ConversionCache& cache, std::uint8_t display);

}  // namespace zanur::host::session::active
