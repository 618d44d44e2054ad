#include "app/ui/qt/offscreen.hpp"

#include <QPainter>

#include <cmath>

#include "app/ui/qt/painter.hpp"
#include "app/ui/qt/text_layout.hpp"

namespace zanur::ui::qt {

namespace {

QImage blank_image(kit::Size size, float scale) {
    QImage image(static_cast<int>(std::ceil(size.width * scale)), static_cast<int>(std::ceil(size.height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

QImage render_image(const kit::Element& root, kit::Size window, const kit::Pointer& pointer, float scale) {
    return render_laid_out(root, kit::layout(root, window, QtTextMeasurer{}), pointer, scale);
}

QImage render_laid_out(const kit::Element& root, const kit::Node& layout, const kit::Pointer& pointer, float scale) {
    QImage image = blank_image({layout.bounds.width, layout.bounds.height}, scale);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paint_tree(painter, root, layout, pointer);
    return image;
}

QImage render_geometry(const canvas::Geometry& geometry, kit::Size size, float scale) {
    QImage image = blank_image(size, scale);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paint_geometry(painter, geometry);
    return image;
}

}  // namespace zanur::ui::qt
