#include "platform/capture/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanur::capture {

CaptureRequest default_capture_request() { return CaptureRequest{65536, 30}; }

CaptureRequest clamp_capture_request(std::uint32_t max_width, std::uint32_t fps) {
    return CaptureRequest{std::clamp<std::uint32_t>(max_width, 64, 65536), std::clamp<std::uint32_t>(fps, 1, 60)};
}

std::optional<OutputSize> output_size(std::int64_t w, std::int64_t h, std::uint32_t max_width) {
    if (w < 1 || h < 1) return std::nullopt;
    const std::uint64_t tw0 = std::min<std::uint64_t>(max_width, static_cast<std::uint64_t>(w));
    // h·tw/w rounded half up, on the even width; 128-bit so that no monitor size overflows.
    const unsigned __int128 num =
        static_cast<unsigned __int128>(2) * static_cast<std::uint64_t>(h) * (tw0 & ~std::uint64_t{1}) +
        static_cast<std::uint64_t>(w);
    const unsigned __int128 th0 = num / (static_cast<unsigned __int128>(2) * static_cast<std::uint64_t>(w));
    if (th0 >= (static_cast<unsigned __int128>(1) << 32) || tw0 < 2 || th0 < 2) return std::nullopt;
    return OutputSize{static_cast<std::uint32_t>(tw0) & ~1u, static_cast<std::uint32_t>(th0) & ~1u};
}

namespace {

std::uint32_t clamp_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

void clip_into(std::vector<Rect>& out, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
               OutputSize o) {
    const std::uint64_t right = std::min<std::uint64_t>(x + w, o.width);
    const std::uint64_t bottom = std::min<std::uint64_t>(y + h, o.height);
    if (right > x && bottom > y)
        out.push_back(Rect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                           static_cast<std::uint32_t>(right - x), static_cast<std::uint32_t>(bottom - y)});
}

}  // namespace

std::vector<Rect> dirty_to_output(const std::vector<Rect>& rects, std::uint32_t desktop_w, std::uint32_t desktop_h,
                                  OutputSize out) {
    std::vector<Rect> result;
    result.reserve(rects.size());
    if (desktop_w == out.width && desktop_h == out.height) {
        for (const Rect& r : rects) clip_into(result, r.x, r.y, r.w, r.h, out);
        return result;
    }
    const double sx = static_cast<double>(out.width) / std::max<std::uint32_t>(desktop_w, 1);
    const double sy = static_cast<double>(out.height) / std::max<std::uint32_t>(desktop_h, 1);
    for (const Rect& r : rects) {
        std::uint32_t x0 = clamp_u32(std::floor(r.x * sx));
        std::uint32_t y0 = clamp_u32(std::floor(r.y * sy));
        if (x0 != 0) --x0;
        if (y0 != 0) --y0;
        const std::uint64_t x1 = std::uint64_t{clamp_u32(std::ceil((double(r.x) + r.w) * sx))} + 1;
        const std::uint64_t y1 = std::uint64_t{clamp_u32(std::ceil((double(r.y) + r.h) * sy))} + 1;
        const std::uint64_t w = x1 > x0 ? x1 - x0 : 0;
        const std::uint64_t h = y1 > y0 ? y1 - y0 : 0;
        clip_into(result, x0, y0, w, h, out);
    }
    return result;
}

std::uint32_t choose_mip_level(std::uint32_t mip_levels, std::uint32_t tex_w, std::uint32_t tex_h, OutputSize out,
                               bool rotated, bool has_view) {
    if (!has_view || mip_levels < 2) return 0;
    const std::uint32_t want_w = rotated ? out.height : out.width;
    const std::uint32_t want_h = rotated ? out.width : out.height;
    auto smaller = [&](std::uint32_t level) {
        const std::uint32_t w = std::max<std::uint32_t>(level >= 32 ? 0 : tex_w >> level, 1);
        const std::uint32_t h = std::max<std::uint32_t>(level >= 32 ? 0 : tex_h >> level, 1);
        return w < want_w || h < want_h;
    };
    if (smaller(1)) return 0;
    if (mip_levels == 2 || smaller(2)) return 1;
    for (std::uint32_t i = 3; i < mip_levels; ++i)
        if (smaller(i)) return i - 1;
    return mip_levels - 1;
}

}  // namespace zanur::capture
