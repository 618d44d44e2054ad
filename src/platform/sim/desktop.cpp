#include "platform/sim/desktop.hpp"

#include <algorithm>

namespace zanur::sim {

SimDesktop::SimDesktop() {
    SimMonitor main;
    main.record = {0, 0, 1920, 1080, 0x10001, "\\\\.\\DISPLAY1", true};
    main.bgra = pattern(1920, 1080, 1);
    monitors.push_back(std::move(main));
}

std::vector<std::uint8_t> SimDesktop::pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::vector<std::uint8_t> img(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 3 + seed);
            p[1] = static_cast<std::uint8_t>(y * 5 + seed * 7);
            p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 13);
            p[3] = 0;  // desktops do not fill the fourth byte
        }
    return img;
}

void SimDesktop::paint(std::size_t index, capture::Rect area, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    SimMonitor& m = monitors.at(index);
    const auto w = static_cast<std::uint32_t>(m.record.right - m.record.left);
    const auto h = static_cast<std::uint32_t>(m.record.bottom - m.record.top);
    for (std::uint32_t y = area.y; y < std::min(h, area.y + area.h); ++y)
        for (std::uint32_t x = area.x; x < std::min(w, area.x + area.w); ++x) {
            std::uint8_t* p = &m.bgra[(std::size_t{y} * w + x) * 4];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    ++m.presents;
    m.dirty.push_back(area);
}

}  // namespace zanur::sim
