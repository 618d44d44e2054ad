// The names of buttons without words, as the window shows them: the pointer resting on an icon
// finds its name, on a worded button none, and after a click or a turn of the wheel as after a move;
// the label stays inside the window, above a button at the window's bottom edge.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/fixtures.hpp"
#include "app/ui/kit/drawn.hpp"
#include "app/ui/qt/qt_environment.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/qt/tooltip.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;

// Each button drawn, with its name and the centre of its shown part.
struct DrawnButton {
    std::string name;
    ui::kit::Point centre;
};

struct ButtonsDrawn final : ui::kit::DrawnVisitor {
    std::vector<DrawnButton> found;
    bool enter(const ui::kit::Drawn& drawn) override {
        const ui::kit::Rect shown = ui::kit::intersection(drawn.bounds, drawn.visible);
        if (shown.width <= 0 || shown.height <= 0) return false;
        if (const auto* b = std::get_if<ui::kit::Button>(&drawn.element.node))
            found.push_back({b->name, {shown.x + shown.width / 2, shown.y + shown.height / 2}});
        return true;
    }
};

TEST(Tooltips, AnIconUnderThePointerGivesItsNameAndAWordedButtonNone) {
    UiState s = fresh();
    backend(s, app::fx::Identity{"123 456 789", "abcdefgh"});
    s.password_kind = 1;
    s.temp_code = ui::TempCode{"123 456", 600};
    s.temp_code_since = s.now;
    const ui::kit::Element root = ui::main_view(s);
    const ui::kit::Node layout = ui::kit::layout(root, {576, 720}, ui::qt::QtTextMeasurer{});
    const ui::kit::ScrollPositions scrolls;
    ButtonsDrawn walk;
    ui::kit::walk_drawn(root, layout, scrolls, walk);
    std::vector<std::string> named;
    for (const DrawnButton& b : walk.found) {
        const auto tip = ui::qt::tooltip_at(b.centre, root, layout, scrolls);
        if (b.name.empty()) {
            EXPECT_FALSE(tip) << "a worded button shows " << tip->text;
        } else {
            ASSERT_TRUE(tip) << b.name;
            EXPECT_EQ(tip->text, b.name);
            named.push_back(b.name);
        }
    }
    for (const char* name : {"New code", "Copy code", "Cancel code"})
        EXPECT_NE(std::find(named.begin(), named.end(), name), named.end()) << name;
}

// The name shows where the pointer rested; a press hides it, and once released it comes back as
// the pointer rests there again, as after a turn of the wheel; nothing shows while the button is
// held down nor once the pointer left the window.
TEST(Tooltips, ANameComesBackWhereThePointerRestsAfterAClick) {
    const ui::kit::Point icon{40, 300};
    ui::qt::TooltipRest rest;
    EXPECT_TRUE(rest.moved(icon));
    EXPECT_FALSE(rest.shown_at());
    rest.rested();
    EXPECT_EQ(rest.shown_at(), icon);

    rest.pressed();
    EXPECT_FALSE(rest.shown_at());
    rest.rested();  // a wait that ran out while the button was held
    EXPECT_FALSE(rest.shown_at());
    EXPECT_FALSE(rest.moved(icon)) << "no wait while the button is held";
    EXPECT_TRUE(rest.released(icon));
    EXPECT_FALSE(rest.shown_at());
    rest.rested();
    EXPECT_EQ(rest.shown_at(), icon) << "the name comes back after the click";

    const ui::kit::Point below{40, 340};
    EXPECT_TRUE(rest.wheeled(below));
    EXPECT_FALSE(rest.shown_at());
    rest.rested();
    EXPECT_EQ(rest.shown_at(), below);

    rest.left();
    EXPECT_FALSE(rest.shown_at());
    rest.rested();
    EXPECT_FALSE(rest.shown_at());
}

TEST(Tooltips, TheLabelStaysInsideTheWindowAboveAButtonAtItsBottom) {
    QImage window(300, 200, QImage::Format_ARGB32_Premultiplied);
    window.fill(Qt::transparent);
    const ui::kit::Rect button{260, 160, 40, 40};  // in the bottom right corner
    {
        QPainter painter(&window);
        ui::qt::paint_tooltip(painter, {"Copy the session code", button}, {300, 200});
    }
    int top = window.height(), bottom = -1, left = window.width();
    for (int y = 0; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x)
            if (qAlpha(window.pixel(x, y)) > 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
            }
    ASSERT_GE(bottom, 0) << "nothing drawn";
    EXPECT_LT(bottom, static_cast<int>(button.y)) << "drawn over the button or below it";
    EXPECT_GE(left, 0);
    EXPECT_GT(top, 0);
}

}  // namespace
}  // namespace zanur::test
