#include "host/session/active/image_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace zanur::host::session::active {

Geometry target_geometry(const GeometryInputs& in) {
    Geometry g;
    if (in.adaptive) g = Geometry{in.rung.width_limit, in.rung.fps};
    switch (in.quality) {
        case vexo::messages::QualityMode::Speed: g.fps = std::min<std::uint32_t>(g.fps, 30); break;
        case vexo::messages::QualityMode::Balanced: g.fps = std::min<std::uint32_t>(g.fps, 20); break;
        case vexo::messages::QualityMode::DataSaver: g.fps = std::min<std::uint32_t>(g.fps, 6); break;
        default: break;
    }
    if (in.relayed) g.fps = std::min<std::uint32_t>(g.fps, 15);
    if (in.video_hold) g.fps = std::max<std::uint32_t>(2, g.fps / 3);
    return g;
}

std::uint32_t scale_for_budget(std::uint32_t w, std::uint32_t h, std::uint32_t requested) {
    constexpr double limit = 16'776'192.0;
    const std::uint32_t d = requested > 0 && requested < w ? requested : w;
    std::uint64_t height = h;
    if (d != w) {
        height = w == 0 ? 1
                        : std::clamp<std::uint64_t>(
                              std::uint64_t(std::llround(double(d) * double(h) / double(w))), 1, 8'192);
    }
    const double bytes = double(d) * double(height) * 4.0;
    if (bytes < limit + 1) return requested;
    const double fitted = std::clamp(double(d) * std::sqrt(limit / bytes) * 0.95, 0.0, 4'294'967'295.0);
    return std::max<std::uint32_t>(64, static_cast<std::uint32_t>(fitted));
}

std::int64_t job_interval_us(bool adaptive, std::uint32_t fps) {
    if (!adaptive) return 0;
    if (fps <= 1) return 1'000'000;
    return 1'000'000 / std::int64_t(fps);
}

std::pair<bool, std::uint8_t> tile_quality(bool adaptive, const ratectl::TileQuality& governor,
                                           vexo::messages::QualityMode mode) {
    std::pair<bool, std::uint8_t> q = adaptive ? std::pair{governor.allow_16bit, governor.jpeg_quality}
                                               : std::pair<bool, std::uint8_t>{false, 80};
    if (mode == vexo::messages::QualityMode::DataSaver) {
        q.first = true;
        q.second = std::min<std::uint8_t>(q.second, 50);
    }
    return q;
}

codec::TileOptions tile_params(const TileParamInputs& in) {
    std::int64_t extra = 0;
    if (in.delivery_rate && in.blocked_us <= 500'000 && !in.congested && in.excess_in_flight == 0) {
        const std::int64_t period = in.fps == 0 ? 1'000'000 : 1'000'000 / std::int64_t(in.fps);
        const double want = std::round(*in.delivery_rate * double(period) / 1'000'000.0 * 0.5 - double(in.average_bytes));
        if (want > 0) extra = want >= 9.2e18 ? INT64_MAX : std::int64_t(want);
    }
    return codec::TileOptions{in.now_us, REFINE_DELAY_US, extra, in.quality.second, std::uint8_t(in.quality.first ? 1 : 0)};
}

}  // namespace zanur::host::session::active
