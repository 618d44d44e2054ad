#include "host/workers/mode_choice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace zanur::host::workers {

using zanur::display::DisplayMode;
namespace display_msg = vexo::messages::display_msg;

namespace {

// IEEE 754 total order: maps the bits so that signed integer order matches.
std::int64_t total_order_key(double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

std::uint64_t area(const DisplayMode& m) { return std::uint64_t{m.pixel_width} * m.pixel_height; }

std::uint64_t abs_diff(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<DisplayMode> choose_mode(std::span<const DisplayMode> modes, std::uint32_t width, std::uint32_t height,
                                       display_msg::DisplayMatch match) {
    const auto index = choose_mode_index(modes, width, height, match);
    if (!index) return std::nullopt;
    return modes[*index];
}

std::optional<std::size_t> choose_mode_index(std::span<const DisplayMode> modes, std::uint32_t width,
                                             std::uint32_t height, display_msg::DisplayMatch match) {
    if (width == 0 || height == 0 || modes.empty()) return std::nullopt;
    const auto current = std::find_if(modes.begin(), modes.end(), [](const DisplayMode& m) { return m.current; });
    const bool has_current = current != modes.end();

    // True when `a` wins the tie against `b`.
    auto tie_before = [&](std::size_t ia, std::size_t ib) {
        const DisplayMode& a = modes[ia];
        const DisplayMode& b = modes[ib];
        if (!has_current || a.hidpi == b.hidpi) return total_order_key(a.refresh_hz) > total_order_key(b.refresh_hz);
        return a.hidpi == current->hidpi;
    };

    std::vector<std::size_t> candidates;
    auto all_modes = [&] {
        for (std::size_t i = 0; i < modes.size(); ++i) candidates.push_back(i);
    };
    if (match == display_msg::DisplayMatch::Fit) {
        for (std::size_t i = 0; i < modes.size(); ++i)
            if (modes[i].pixel_width <= width && modes[i].pixel_height <= height) candidates.push_back(i);
        const bool any_fit = !candidates.empty();
        if (!any_fit) all_modes();
        std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            const std::uint64_t x = area(modes[a]), y = area(modes[b]);
            if (x != y) return any_fit ? x > y : x < y;
            return tie_before(a, b);
        });
        return candidates.front();
    }

    const double target = static_cast<double>(width) / static_cast<double>(height);
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const DisplayMode& m = modes[i];
        if (m.height != 0 &&
            std::fabs(static_cast<double>(m.width) / static_cast<double>(m.height) - target) < 0.02)
            candidates.push_back(i);
    }
    if (candidates.empty()) all_modes();
    auto distance = [&](std::size_t i) { return abs_diff(width, modes[i].width) + abs_diff(height, modes[i].height); };
    auto fits = [&](std::size_t i) { return modes[i].width <= width && modes[i].height <= height; };
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        if (distance(a) != distance(b)) return distance(a) < distance(b);
        if (fits(a) != fits(b)) return fits(a);
        return tie_before(a, b);
    });
    return candidates.front();
}

}  // namespace zanur::host::workers
