// The image path's pure decisions: the target width and frame rate of the next frame, the
// size budget of legacy frames, the pace between jobs, which display is served next and the
// tile parameters handed to the codec.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "ratectl/quality_mode.hpp"
#include "ratectl/rate_governor.hpp"
#include "codec/tile_grid.hpp"

namespace zanur::host::session::active {

// Adaptive rate control: the governor's ladder sets the frame geometry and pace. The host has
// no switch to turn it off; the rules keep the off case for the day one exists.
inline constexpr bool ADAPTIVE_RATE_CONTROL = true;

struct Geometry {
    std::uint32_t width = 65'536;  // 65,536: no limit
    std::uint32_t fps = 30;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct GeometryInputs {
    bool adaptive = true;  // adaptive rate control
    ratectl::Rung rung{};  // the governor's current entry of its active ladder
    vexo::messages::QualityMode quality = vexo::messages::QualityMode::Auto;
    bool relayed = false;
    bool video_hold = false;
};

// The ladder entry (or no limit at 30 fps without adaptive rate control), its rate capped by the
// quality mode (speed 30, balanced 20, dataSaver 6) and by a relay (15), cut to a third while
// the video hold is on (never below 2).
Geometry target_geometry(const GeometryInputs& in);

// Legacy frames must fit a 16,776,192-byte RGBA buffer: `requested` unchanged when the frame at
// that width fits (0 keeps meaning no down-scaling), else a width that does, at least 64.
std::uint32_t scale_for_budget(std::uint32_t width, std::uint32_t height, std::uint32_t requested);

// How long after a job the next may start: 1 s at 0 or 1 fps, 1/fps otherwise; none without
// adaptive rate control.
std::int64_t job_interval_us(bool adaptive, std::uint32_t fps);

// The next display to serve: the smallest pending index after the last served one, else the
// smallest pending index.
template <class V>
std::optional<std::uint8_t> next_display(const std::map<std::uint8_t, V>& pending, std::optional<std::uint8_t> last) {
    if (pending.empty()) return std::nullopt;
    if (last) {
        auto it = pending.upper_bound(*last);
        if (it != pending.end()) return it->first;
    }
    return pending.begin()->first;
}

// The reduced-detail flag and JPEG quality for tiles: the governor's pair with adaptive rate
// control, else (no, 80); dataSaver sets the flag and caps the quality at 50.
std::pair<bool, std::uint8_t> tile_quality(bool adaptive, const ratectl::TileQuality& governor,
                                           vexo::messages::QualityMode mode);

struct TileParamInputs {
    std::int64_t now_us = 0;
    std::int64_t average_bytes = 0;
    std::pair<bool, std::uint8_t> quality{false, 80};
    std::optional<double> delivery_rate;  // the estimator's windowed maximum, bytes/s
    std::uint64_t blocked_us = 0;         // estimator-blocked time within the last second
    bool congested = false;
    std::int64_t excess_in_flight = 0;
    std::uint32_t fps = 30;
};

inline constexpr std::int64_t REFINE_DELAY_US = 400'000;

// What the tile codec is given: refinement of lossy tiles 400 ms after they were sent, and an
// extra byte budget of half a frame period at the delivery rate, less the average frame, when the
// link is healthy.
codec::TileOptions tile_params(const TileParamInputs& in);

}  // namespace zanur::host::session::active
