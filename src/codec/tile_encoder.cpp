#include "codec/tile_encoder.hpp"

#include <algorithm>

#include "codec/tile_stream.hpp"

namespace zanur::codec {

Result<TilePlanning, vexo::VexoError> plan_tiles(std::span<const DirtyTile> tiles, std::uint32_t width, std::uint32_t height) {
    const TileGrid grid = TileGrid::of(width, height);
    TilePlanning out;
    std::vector<TilePlan>& plans = out.plans;
    plans.reserve(tiles.size());
    TileScratch scratch;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const DirtyTile& t = tiles[i];
        auto ok = check_tile(t, grid, i ? &tiles[i - 1].index : nullptr);
        if (!ok) return err(ok.error());
        const std::uint32_t w = grid.tile_width(t.index), h = grid.tile_height(t.index);
        if (tile_palette_scan(scratch, t, w, h, exact_mask)) {
            const std::uint32_t n = scratch.colours;
            plans.push_back({n, t.index, n == 1 ? 5 : palette_record_size(w, h, n), i});
            continue;
        }
        const std::uint64_t runs = tile_run_count(scratch, t, w, h), area = std::uint64_t{w} * h;
        if (2 * runs > area) {
            out.lossy.push_back(t.index);
            continue;
        }
        // Deflate makes about four bytes of each run, plus its own overhead.
        plans.push_back({raw_plan_mode, t.index, std::min(4 * area + 1, 4 * runs + 128), i});
    }
    std::sort(plans.begin(), plans.end());
    return out;
}

Result<TileBatch, vexo::VexoError> tile_encode(std::span<const DirtyTile> tiles, std::uint32_t width, std::uint32_t height,
                                         std::uint64_t total_budget, std::uint64_t message_cap,
                                         std::uint64_t max_messages) {
    auto planning = plan_tiles(tiles, width, height);
    if (!planning) return err(planning.error());
    const TileGrid grid = TileGrid::of(width, height);
    TileBatch batch;
    batch.lossy = std::move(planning->lossy);
    std::vector<TilePlan>& plans = planning->plans;
    const std::uint64_t fixed = grid.bitmap_bytes() + 16;
    const TileOptions lossless{0, 400'000, 0, 0, 0};
    std::uint64_t used = 0;
    std::vector<bool> taken(plans.size());
    std::vector<DirtyTile> chosen;
    TileWriteBuffers buffers;  // for every attempt of this call
    while (!plans.empty()) {
        if (batch.messages.size() >= max_messages) break;
        const std::uint64_t a0 = std::min(used > total_budget ? 0 : total_budget - used, message_cap);
        if (!batch.messages.empty() && a0 <= fixed) break;
        std::uint64_t allowance = a0;
        bool accepted = false;
        TileMessage msg;
        while (true) {
            std::fill(taken.begin(), taken.end(), false);
            taken.resize(plans.size());
            std::size_t count = 0;
            std::uint64_t running = fixed;
            for (std::size_t k = 0; k < plans.size(); ++k) {
                const bool forced = count == 0 && (batch.messages.empty() || allowance < a0);
                if (forced || running + plans[k].cost <= allowance) {
                    taken[k] = true;
                    running += plans[k].cost;
                    ++count;
                }
            }
            if (count == 0) break;
            chosen.clear();
            for (std::size_t k = 0; k < plans.size(); ++k)
                if (taken[k]) {
                    DirtyTile t = tiles[plans[k].position];
                    t.exact = 1;
                    chosen.push_back(t);
                }
            std::sort(chosen.begin(), chosen.end(), [](const DirtyTile& a, const DirtyTile& b) { return a.index < b.index; });
            auto written = tile_stream_write(chosen, width, height, lossless, 6, &buffers);
            if (!written) return err(written.error());
            msg = std::move(written.value());
            if (count == 1 || msg.bytes.size() <= a0) {
                accepted = true;
                break;
            }
            // Too big: try again with an allowance cut in proportion, less a tenth.
            const unsigned __int128 scaled = static_cast<unsigned __int128>(allowance) * a0 / msg.bytes.size();
            allowance = static_cast<std::uint64_t>(scaled * 9 / 10);
        }
        if (!accepted) break;
        TileBatchMessage out;
        out.bytes = std::move(msg.bytes);
        for (const DirtyTile& t : chosen) out.tiles.push_back(t.index);
        used += out.bytes.size();
        batch.messages.push_back(std::move(out));
        std::size_t keep = 0;
        for (std::size_t k = 0; k < plans.size(); ++k)
            if (!taken[k]) plans[keep++] = plans[k];
        plans.resize(keep);
    }
    for (const TilePlan& p : plans) batch.deferred.push_back(p.index);
    std::sort(batch.deferred.begin(), batch.deferred.end());
    return batch;
}

}  // namespace zanur::codec
