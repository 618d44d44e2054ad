// A synthetic desktop drawn deterministically from its size and a frame index: flat
// background, taskbar with icons, a window with a title and a list, and an editor panel whose
// code scrolls 3 pixels per frame and whose cursor blinks. Used to time encoders on content
// that behaves like a real screen.
#pragma once

#include <cstdint>
#include <vector>

#include "video-encode/encoder_types.hpp"

namespace zanur::video_encode::desktop {

struct Rect {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

struct DesktopScene {
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes: R, G, B, A
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Rect panel;  // the editor panel

    CpuFrame frame() const { return CpuFrame{pixels, std::size_t(width) * 4, width, height, true}; }
};

// MurmurHash3's 64-bit finaliser.
std::uint64_t fmix64(std::uint64_t k);

DesktopScene build_scene(std::uint32_t width, std::uint32_t height);
// Redraws the editor panel for frame `index`; nothing else changes.
void animate_scene(DesktopScene& scene, std::uint64_t index);

}  // namespace zanur::video_encode::desktop
