#include "app/ui/canvas/path_builder.hpp"
#include "app/ui/canvas/programs.hpp"

namespace zanur::ui::backdrop {

using canvas::Path;
using canvas::PathBuilder;
using canvas::Point;

namespace {

constexpr float band_width = 16;
// Below this the curve would crowd the near side: the backdrop stays plain.
constexpr float least_curve_start = 170;

// Where the curve starts at the bottom (t) and reaches the top (x0), before mirroring.
struct Curve {
    float t;
    float x0;
};

Curve curve_of(const kit::Backdrop& backdrop, canvas::Size size) {
    const float x0 = size.width - backdrop.reserve - 60;
    return {x0 - 200, x0};
}

// Mirrors x left to right when the record asks for it.
struct Mirror {
    float width;
    bool on;
    float operator()(float x) const { return on ? width - x : x; }
};

}  // namespace

Path panel_path(const kit::Backdrop& backdrop, canvas::Size size) {
    const auto [t, x0] = curve_of(backdrop, size);
    const Mirror m{size.width, backdrop.mirrored};
    const float h = size.height;
    PathBuilder b;
    b.move_to({m(t), h})
        .cubic_to({m(t + 100), h}, {m(x0 - 90), 0}, {m(x0), 0})
        .line_to({m(size.width), 0})
        .line_to({m(size.width), h})
        .close();
    return std::move(b).build();
}

Path band_path(const kit::Backdrop& backdrop, canvas::Size size) {
    const auto [t, x0] = curve_of(backdrop, size);
    const Mirror m{size.width, backdrop.mirrored};
    const float h = size.height;
    PathBuilder b;
    b.move_to({m(t), h})
        .cubic_to({m(t + 100), h}, {m(x0 - 90), 0}, {m(x0), 0})
        .line_to({m(x0 + band_width), 0})
        .cubic_to({m(x0 - 74), 0}, {m(t + 116), h}, {m(t + band_width), h})
        .close();
    return std::move(b).build();
}

canvas::Geometry draw(const kit::Backdrop& backdrop, canvas::Size size) {
    canvas::Geometry g;
    g.push_back(canvas::FillRect{{0, 0}, size, ground});
    const auto [t, x0] = curve_of(backdrop, size);
    if (t < least_curve_start) return g;
    const Mirror m{size.width, backdrop.mirrored};
    const canvas::Colour panel{27.0f / 255, 0.13196f, 46.0f / 255, 1};
    g.push_back(canvas::FillPath{panel_path(backdrop, size), panel});
    canvas::LinearGradient glow{{m(t), size.height}, {m(x0 + band_width), 0}, {}};
    glow.stops = {{0, canvas::with_alpha(backdrop.accent, 0)}, {0.35f, backdrop.accent}, {1, backdrop.accent}};
    g.push_back(canvas::FillPath{band_path(backdrop, size), std::move(glow)});
    return g;
}

}  // namespace zanur::ui::backdrop
