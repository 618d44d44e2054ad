#include "host/session/active/image_job.hpp"

#include <algorithm>

namespace zanur::host::session::active {

bool has_lossy_tiles(const ConversionCache& cache, std::uint8_t display) {
    auto it = cache.codec.lossy.find(display);
    if (it == cache.codec.lossy.end()) return false;
    return std::any_of(it->second.lossy.begin(), it->second.lossy.end(), [](std::uint8_t b) { return b != 0; });
}

namespace {

using Out = std::variant<Failed, FrameOut, ResetOut, RefreshOut>;

Out run_frame(ConversionCache& cache, std::uint32_t zlib_level, const JobMeta& meta, const FrameJob& job) {
    const auto* pixels = job.frame ? job.frame->pixels() : nullptr;
    if (!pixels) return Failed{};
    codec::FrameRequest req;
    req.pixels = *pixels;
    // Captured frames never change once published: the codec keeps the frame itself (sharing
    // its owner) instead of copying it as the display's previous frame.
    req.owner = std::shared_ptr<const std::vector<std::uint8_t>>(job.frame, pixels);
    req.tile_digests = job.frame->tile_digests();
    req.width = job.frame->width();
    req.height = job.frame->height();
    req.frame_id = meta.frame_id;
    req.target_width = job.target_width;
    req.zlib_level = zlib_level;
    req.display = meta.display;
    if (job.force_full) codec::forget_frame(cache.codec, req.display);
    if (meta.mode == ImageMode::Tile) {
        auto r = codec::frame_encode(cache.codec, req, *job.tile, 0);
        if (!r) return ResetOut{};
        return FrameOut{{std::move(r->message), std::move(r->shared_payload)}, has_lossy_tiles(cache, req.display)};
    }
    auto r = codec::encode_scaled(cache.codec, req, 0);
    if (!r) return ResetOut{};
    return FrameOut{{std::move(r->message), std::move(r->shared_payload)}, false};
}

Out run_refresh(ConversionCache& cache, std::uint32_t zlib_level, const JobMeta& meta, const RefreshJob& job) {
    std::unique_lock<std::mutex> turn;
    if (cache.refinement_turn) turn = std::unique_lock(*cache.refinement_turn);
    RefreshOut outs;
    std::uint32_t id = meta.frame_id;
    for (std::uint8_t display : job.displays) {
        auto r = codec::refine_tiles(cache.codec, display, id, job.tile, zlib_level);
        if (!r) codec::forget_frame(cache.codec, display);
        const bool lossy_left = has_lossy_tiles(cache, display);
        if (!r || r->empty()) {
            outs.push_back(RefreshPiece{id, display, std::nullopt, lossy_left});
            continue;
        }
        for (codec::EncodedFrame& f : *r)
            outs.push_back(RefreshPiece{id++, display, FrameBytes{std::move(f.message), std::move(f.shared_payload)}, lossy_left});
    }
    return outs;
}

}  // namespace

JobResult run_image_job(ImageJob job) noexcept {
    JobResult result{job.meta, std::move(job.cache), Failed{}};
    if (!result.cache) result.cache = new_conversion_cache();
    try {
        if (auto* f = std::get_if<FrameJob>(&job.work))
            result.out = run_frame(*result.cache, job.zlib_level, job.meta, *f);
        else
            result.out = run_refresh(*result.cache, job.refine_zlib_level, job.meta, std::get<RefreshJob>(job.work));
    } catch (...) {
        result.out = Failed{};
    }
    return result;
}

}  // namespace zanur::host::session::active
