// Window texts on Qt: the fonts of a kit text and its lines shaped and broken by QTextLayout
// (HarfBuzz underneath, with Qt's font fall-back for the scripts the first family lacks).
#pragma once

#include <QFont>
#include <QTextLayout>

#include <memory>

#include "app/ui/kit/layout.hpp"

namespace zanur::ui::qt {

QFont font_for(const kit::Text& text);

// The text's lines, broken at word boundaries within `max_width` and placed one line height
// (1.3 times the size) apart, each aligned within the widest line as the text asks.
struct ShapedText {
    std::unique_ptr<QTextLayout> layout;
    kit::Size size;
};
ShapedText shape_text(const kit::Text& text, float max_width);

class QtTextMeasurer final : public kit::TextMeasurer {
public:
    kit::Size measure(const kit::Text& text, float max_width) const override;
};

}  // namespace zanur::ui::qt
