#include "vexo/display_mode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace zanur::vexo::display_mode {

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
    if (width == 0 || height == 0 || modes.empty()) return std::nullopt;
    const auto current = std::find_if(modes.begin(), modes.end(), [](const DisplayMode& m) { return m.current; });
    const bool has_current = current != modes.end();

    // True when `a` wins the tie against `b`.
    auto tie_before = [&](const DisplayMode& a, const DisplayMode& b) {
        if (!has_current || a.hidpi == b.hidpi) return total_order_key(a.refresh_hz) > total_order_key(b.refresh_hz);
        return a.hidpi == current->hidpi;
    };

    std::vector<DisplayMode> candidates;
    if (match == display_msg::DisplayMatch::Fit) {
        for (const DisplayMode& m : modes)
            if (m.pixel_width <= width && m.pixel_height <= height) candidates.push_back(m);
        const bool any_fit = !candidates.empty();
        if (!any_fit) candidates.assign(modes.begin(), modes.end());
        std::stable_sort(candidates.begin(), candidates.end(), [&](const DisplayMode& a, const DisplayMode& b) {
            if (area(a) != area(b)) return any_fit ? area(a) > area(b) : area(a) < area(b);
            return tie_before(a, b);
        });
        return candidates.front();
    }

    const double target = static_cast<double>(width) / static_cast<double>(height);
    for (const DisplayMode& m : modes)
        if (m.height != 0 &&
            std::fabs(static_cast<double>(m.width) / static_cast<double>(m.height) - target) < 0.02)
            candidates.push_back(m);
    if (candidates.empty()) candidates.assign(modes.begin(), modes.end());
    auto distance = [&](const DisplayMode& m) { return abs_diff(width, m.width) + abs_diff(height, m.height); };
    auto fits = [&](const DisplayMode& m) { return m.width <= width && m.height <= height; };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const DisplayMode& a, const DisplayMode& b) {
        if (distance(a) != distance(b)) return distance(a) < distance(b);
        if (fits(a) != fits(b)) return fits(a);
        return tie_before(a, b);
    });
    return candidates.front();
}

}  // namespace zanur::vexo::display_mode
