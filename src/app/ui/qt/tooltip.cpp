#include "app/ui/qt/tooltip.hpp"

#include <algorithm>

#include "app/ui/kit/drawn.hpp"
#include "app/ui/qt/text_layout.hpp"

namespace zanur::ui::qt {

namespace {

constexpr float tooltip_text_size = 12;
constexpr float tooltip_padding_x = 8, tooltip_padding_y = 4;
constexpr float tooltip_gap = 4;  // between the button and its label
constexpr float tooltip_radius = 6;
constexpr float tooltip_max_width = 280;
constexpr canvas::Colour tooltip_background{0.12f, 0.15f, 0.2f, 0.94f};
constexpr canvas::Colour tooltip_ink{1, 1, 1, 1};

QColor qcolor_of(canvas::Colour c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// The innermost named button whose shown part holds the point.
struct NamedButtonWalk final : kit::DrawnVisitor {
    kit::Point at;
    std::optional<Tooltip> found;

    explicit NamedButtonWalk(kit::Point p) : at(p) {}

    bool enter(const kit::Drawn& drawn) override {
        const kit::Rect shown = kit::intersection(drawn.bounds, drawn.visible);
        const bool inside = at.x >= shown.x && at.x < shown.x + shown.width && at.y >= shown.y && at.y < shown.y + shown.height;
        if (!inside) return false;
        if (const auto* b = std::get_if<kit::Button>(&drawn.element.node); b && !b->name.empty())
            found = Tooltip{b->name, drawn.bounds};
        return true;
    }
};

}  // namespace

// A name shown goes, and shows again once the pointer rests.
bool TooltipRest::moved(kit::Point at) {
    resting_at_ = at;
    shown_at_.reset();
    return !held_;
}

void TooltipRest::pressed() {
    held_ = true;
    shown_at_.reset();
}

bool TooltipRest::released(kit::Point at) {
    held_ = false;
    return moved(at);
}

bool TooltipRest::wheeled(kit::Point at) { return moved(at); }

void TooltipRest::left() {
    resting_at_.reset();
    shown_at_.reset();
}

void TooltipRest::rested() {
    if (!held_) shown_at_ = resting_at_;
}

std::optional<Tooltip> tooltip_at(kit::Point at, const kit::Element& root, const kit::Node& layout,
                                  const kit::ScrollPositions& scrolls) {
    NamedButtonWalk walk(at);
    kit::walk_drawn(root, layout, scrolls, walk);
    return walk.found;
}

void paint_tooltip(QPainter& painter, const Tooltip& tooltip, kit::Size window) {
    const kit::Text text{tooltip.text, tooltip_text_size, tooltip_ink, kit::FontFace::Regular, kit::LineAlign::Natural};
    const ShapedText shaped = shape_text(text, tooltip_max_width);
    const float width = shaped.size.width + 2 * tooltip_padding_x;
    const float height = shaped.size.height + 2 * tooltip_padding_y;
    const kit::Rect& b = tooltip.button;
    const float below = b.y + b.height + tooltip_gap;
    const float y = below + height <= window.height ? below : std::max(0.0f, b.y - tooltip_gap - height);
    const float x = std::clamp(b.x + (b.width - width) / 2, 0.0f, std::max(0.0f, window.width - width));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor_of(tooltip_background));
    painter.drawRoundedRect(QRectF(x, y, width, height), tooltip_radius, tooltip_radius);
    painter.setPen(qcolor_of(tooltip_ink));
    shaped.layout->draw(&painter, QPointF(x + tooltip_padding_x, y + tooltip_padding_y));
    painter.restore();
}

}  // namespace zanur::ui::qt
