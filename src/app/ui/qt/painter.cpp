#include "app/ui/qt/painter.hpp"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <limits>
#include <utility>

#include "app/ui/canvas/programs.hpp"
#include "app/ui/kit/drawn.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::ui::qt {

namespace {

QColor to_qcolor(canvas::Colour c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// Qt counts text positions in UTF-16 units; the editing code counts characters.
int utf16_position(std::string_view value, std::size_t characters) {
    int units = 0;
    const std::u32string chars = unicode::decode_lossy(value);
    for (std::size_t i = 0; i < characters && i < chars.size(); ++i) units += chars[i] > 0xFFFF ? 2 : 1;
    return units;
}

QPointF to_qpoint(canvas::Point p) { return {p.x, p.y}; }

QPainterPath to_qpath(const canvas::Path& path) {
    QPainterPath q;
    for (const canvas::Segment& s : path.segments) {
        if (const auto* m = std::get_if<canvas::MoveTo>(&s)) q.moveTo(to_qpoint(m->to));
        else if (const auto* l = std::get_if<canvas::LineTo>(&s)) q.lineTo(to_qpoint(l->to));
        else if (const auto* c2 = std::get_if<canvas::QuadTo>(&s)) q.quadTo(to_qpoint(c2->control), to_qpoint(c2->to));
        else if (const auto* c3 = std::get_if<canvas::CubicTo>(&s))
            q.cubicTo(to_qpoint(c3->control1), to_qpoint(c3->control2), to_qpoint(c3->to));
        else q.closeSubpath();
    }
    return q;
}

QBrush to_brush(const canvas::Fill& fill) {
    if (const auto* colour = std::get_if<canvas::Colour>(&fill)) return QBrush(to_qcolor(*colour));
    const auto& g = std::get<canvas::LinearGradient>(fill);
    QLinearGradient gradient(to_qpoint(g.start), to_qpoint(g.end));
    for (const canvas::GradientStop& stop : g.stops) gradient.setColorAt(stop.offset, to_qcolor(stop.colour));
    return QBrush(gradient);
}

QPen to_pen(const canvas::Stroke& s) {
    QPen pen(to_qcolor(s.colour));
    pen.setWidthF(s.width);
    pen.setCapStyle(s.cap == canvas::LineCap::Round ? Qt::RoundCap : Qt::FlatCap);
    pen.setJoinStyle(s.join == canvas::LineJoin::Round ? Qt::RoundJoin : Qt::MiterJoin);
    return pen;
}

// A box with a background and a border drawn inside its bounds.
void paint_box(QPainter& painter, const QRectF& rect, const std::optional<canvas::Colour>& background,
               const style::Border& border) {
    const qreal radius = std::min<qreal>(border.radius, std::min(rect.width(), rect.height()) / 2);
    painter.setPen(Qt::NoPen);
    if (background) {
        painter.setBrush(to_qcolor(*background));
        painter.drawRoundedRect(rect, radius, radius);
    }
    if (border.width > 0 && border.colour.a > 0) {
        const qreal half = border.width / 2.0;
        QPen pen(to_qcolor(border.colour));
        pen.setWidthF(border.width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal inner = std::max<qreal>(radius - half, 0);
        painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), inner, inner);
    }
}

struct TreePainter final : kit::DrawnVisitor {
    QPainter& painter;
    const kit::Pointer& pointer;

    TreePainter(QPainter& p, const kit::Pointer& ptr) : painter(p), pointer(ptr) {}

    bool enter(const kit::Drawn& drawn) override {
        const kit::Rect& bounds = drawn.bounds;
        const QRectF rect(bounds.x, bounds.y, bounds.width, bounds.height);
        const kit::Element& element = drawn.element;
        if (const auto* c = std::get_if<kit::Container>(&element.node); c && c->style) {
            if (!kit::frame_drawn(drawn)) return true;
            const style::ContainerAppearance look = (*c->style)();
            paint_box(painter, rect, look.background, look.border);
        } else if (const auto* b = std::get_if<kit::Button>(&element.node)) {
            const style::ButtonAppearance look = b->style(pointer.status(drawn.path, bounds, b->on_press.has_value()));
            paint_box(painter, rect, look.background, look.border);
        } else if (const auto* t = std::get_if<kit::Text>(&element.node)) {
            // Only the lines an edge leaves whole: nothing is cut through its letters.
            const kit::Rect lines = kit::whole_lines(*t, bounds, drawn.visible);
            const ShapedText shaped = shape_text(*t, bounds.width + 0.5f);
            painter.save();
            painter.setClipRect(QRectF(drawn.visible.x, lines.y, drawn.visible.width, lines.height), Qt::IntersectClip);
            painter.setPen(to_qcolor(t->colour));
            shaped.layout->draw(&painter, QPointF(bounds.x, bounds.y));
            painter.restore();
            return false;
        } else if (const auto* canvas_element = std::get_if<kit::Canvas>(&element.node)) {
            painter.save();
            painter.setClipRect(rect, Qt::IntersectClip);
            painter.translate(bounds.x, bounds.y);
            paint_geometry(painter, program_geometry(canvas_element->program, {bounds.width, bounds.height}));
            painter.restore();
            return false;
        } else if (const auto* input = std::get_if<kit::Input>(&element.node)) {
            paint_input(*input, drawn.path, bounds);
            return false;
        } else if (std::holds_alternative<kit::Scroll>(element.node)) {
            if (drawn.node.children.empty()) return false;
            // The content is clipped at the area's edges, as any scroll view does; what an edge
            // would cut through is left out by the walk (its scroller says there is more).
            painter.save();
            painter.setClipRect(rect, Qt::IntersectClip);
        }
        return true;
    }

    void leave(const kit::Drawn& drawn) override {
        const auto* s = std::get_if<kit::Scroll>(&drawn.element.node);
        if (!s) return;
        painter.restore();
        const kit::Rect& bounds = drawn.bounds;
        const float content = drawn.node.children.front().bounds.height;
        if (content <= bounds.height) return;
        const float offset = pointer.scrolls().offset(drawn.path, *s, content, bounds.height);
        const float length = std::max(bounds.height * bounds.height / content, s->scroller_width);
        const float top = bounds.y + (bounds.height - length) * (offset / (content - bounds.height));
        const float x = bounds.x + bounds.width - s->bar_margin - s->bar_width + (s->bar_width - s->scroller_width) / 2;
        paint_box(painter, QRectF(x, top, s->scroller_width, length), s->scroller,
                  style::Border{{0, 0, 0, 0}, 0, s->scroller_radius});
    }

    void paint_input(const kit::Input& input, const kit::ElementPath& path, const kit::Rect& bounds) {
        const QRectF rect(bounds.x, bounds.y, bounds.width, bounds.height);
        paint_box(painter, rect, input.background, input.border);
        const bool empty = input.value.empty();
        kit::Text text{empty ? input.placeholder : input.value, input.size,
                       empty ? input.placeholder_colour : input.value_colour, input.font, kit::LineAlign::Natural};
        const float inner_width = std::max(bounds.width - input.padding.left - input.padding.right, 0.0f);
        const ShapedText shaped = shape_text(text, std::numeric_limits<float>::infinity());
        const bool focused = pointer.has_focus(path);
        const kit::EditCursor cursor = focused ? pointer.edit_cursor(input.value) : kit::cursor_at_end(input.value);
        const QTextLine line = shaped.layout->lineCount() > 0 ? shaped.layout->lineAt(0) : QTextLine();
        auto offset_of = [&](std::size_t position) {
            return empty || !line.isValid() ? 0.0f
                                            : static_cast<float>(line.cursorToX(utf16_position(input.value, position)));
        };
        // A value wider than the field shows its end, where the typing happens, unless the caret
        // stands further back: then the field shows the caret at its start side.
        float x = input.align_end ? bounds.x + bounds.width - input.padding.right - shaped.size.width
                                  : bounds.x + input.padding.left;
        if (!empty && shaped.size.width > inner_width) {
            const float caret_offset = offset_of(cursor.caret);
            if (!input.align_end) x -= std::min(shaped.size.width - inner_width, caret_offset);
        }
        const float top = bounds.y + input.padding.top;
        const float line_height = input.size * kit::line_height_factor;
        painter.save();
        painter.setClipRect(rect.adjusted(input.padding.left, 0, -input.padding.right, 0), Qt::IntersectClip);
        if (focused && cursor.has_selection() && !empty) {
            const float a = offset_of(cursor.anchor), b = offset_of(cursor.caret);
            painter.fillRect(QRectF(x + std::min(a, b), top, std::abs(b - a), line_height), to_qcolor(input.selection));
        }
        painter.setPen(to_qcolor(text.colour));
        shaped.layout->draw(&painter, QPointF(x, top));
        if (focused) {
            const float caret_x = empty ? (input.align_end ? bounds.x + bounds.width - input.padding.right - 1 : x)
                                        : x + offset_of(cursor.caret);
            painter.fillRect(QRectF(caret_x, top, 1.5, line_height), to_qcolor(input.value_colour));
        }
        painter.restore();
    }
};

}  // namespace

canvas::Geometry program_geometry(const kit::CanvasProgram& program, canvas::Size size) {
    return std::visit(
        [&](const auto& record) -> canvas::Geometry {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, kit::Icon>) return icon::draw(record, size);
            else if constexpr (std::is_same_v<T, kit::Logo>) return logo::draw(record, size);
            else if constexpr (std::is_same_v<T, kit::TitleGlyph>) return title_bar_glyph::draw(record, size);
            else return backdrop::draw(record, size);
        },
        program);
}

void paint_geometry(QPainter& painter, const canvas::Geometry& geometry) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const canvas::DrawOp& op : geometry) {
        if (const auto* scale = std::get_if<canvas::ScaleFrame>(&op)) {
            painter.scale(scale->factor, scale->factor);
        } else if (const auto* rect = std::get_if<canvas::FillRect>(&op)) {
            painter.fillRect(QRectF(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height), to_qcolor(rect->colour));
        } else if (const auto* fill = std::get_if<canvas::FillPath>(&op)) {
            painter.fillPath(to_qpath(fill->path), to_brush(fill->fill));
        } else {
            const auto& stroke = std::get<canvas::StrokePath>(op);
            painter.strokePath(to_qpath(stroke.path), to_pen(stroke.stroke));
        }
    }
    painter.restore();
}

void paint_tree(QPainter& painter, const kit::Element& root, const kit::Node& layout, const kit::Pointer& pointer) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    TreePainter tree(painter, pointer);
    kit::walk_drawn(root, layout, pointer.scrolls(), tree);
    painter.restore();
}

}  // namespace zanur::ui::qt
