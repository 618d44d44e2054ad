#include "app/ui/qt/text_layout.hpp"

#include <QImage>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zanur::ui::qt {

namespace {

// Texts are laid out for a 96 dpi device, where a pixel is three quarters of a point.
constexpr double points_per_pixel = 72.0 / 96.0;
constexpr float unlimited_line = 1e6f;

QPaintDevice& layout_device() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(3780);  // 96 dpi
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return device;
}

// The Noto family made for the first Devanagari or Bengali letter of a text, if it has one.
// Qt tries a text's families in order for such a script and warns (on standard error) about
// every family before the right one that lacks the script's OpenType tables, so that family
// comes first for these texts.
std::optional<QString> family_for_script_of(const QString& content) {
    for (const QChar c : content) {
        if (c.script() == QChar::Script_Devanagari) return QStringLiteral("Noto Sans Devanagari");
        if (c.script() == QChar::Script_Bengali) return QStringLiteral("Noto Sans Bengali");
    }
    return std::nullopt;
}

}  // namespace

QFont font_for(const kit::Text& text) {
    QFont font;
    // The window's family first; Noto covers what it lacks (Debian ships no IBM Plex Arabic).
    QStringList families{QStringLiteral("IBM Plex Sans Arabic"), QStringLiteral("Noto Sans"),
                         QStringLiteral("Noto Sans Arabic"),     QStringLiteral("Noto Sans Devanagari"),
                         QStringLiteral("Noto Sans Bengali"),    QStringLiteral("Noto Sans CJK SC")};
    if (const auto first = family_for_script_of(QString::fromUtf8(text.text.data(), static_cast<qsizetype>(text.text.size())))) {
        families.removeAll(*first);
        families.insert(1, *first);
    }
    font.setFamilies(families);
    font.setPointSizeF(static_cast<double>(text.size) * points_per_pixel);
    font.setWeight(text.font == kit::FontFace::Bold ? QFont::Bold : QFont::Normal);
    font.setStretch(QFont::Unstretched);
    font.setStyle(QFont::StyleNormal);
    return font;
}

ShapedText shape_text(const kit::Text& text, float max_width) {
    const QString content = QString::fromUtf8(text.text.data(), static_cast<qsizetype>(text.text.size()));
    auto layout = std::make_unique<QTextLayout>(content, font_for(text), &layout_device());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setTextDirection(content.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    // Every line starts where its position puts it; the loop below lines them up, so that the
    // toolkit's own alignment (which it applies to some lines of a paragraph and not to others)
    // never moves one.
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout->setTextOption(option);
    const float line_height = text.size * kit::line_height_factor;
    const float width_limit = std::isfinite(max_width) ? std::max(max_width, 1.0f) : unlimited_line;

    layout->beginLayout();
    float widest = 0;
    int count = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width_limit);
        const float y = static_cast<float>(count) * line_height + (line_height - static_cast<float>(line.height())) / 2;
        line.setPosition(QPointF(0, y));
        widest = std::max(widest, static_cast<float>(line.naturalTextWidth()));
        ++count;
    }
    layout->endLayout();
    widest = std::ceil(widest);

    // Line up each line inside the text's own width: centred, or by the text's direction.
    const bool right_aligned = text.lines == kit::LineAlign::Natural && content.isRightToLeft();
    for (int i = 0; i < layout->lineCount(); ++i) {
        QTextLine line = layout->lineAt(i);
        const float natural = static_cast<float>(line.naturalTextWidth());
        float x = 0;
        if (text.lines == kit::LineAlign::Centre) x = (widest - natural) / 2;
        if (right_aligned) x = widest - natural;
        line.setPosition(QPointF(x, line.position().y()));
    }
    return {std::move(layout), {widest, static_cast<float>(std::max(count, 1)) * line_height}};
}

kit::Size QtTextMeasurer::measure(const kit::Text& text, float max_width) const {
    return shape_text(text, max_width).size;
}

}  // namespace zanur::ui::qt
