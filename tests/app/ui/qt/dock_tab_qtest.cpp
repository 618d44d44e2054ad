// The folded dock tab as the window draws it, with Qt's text shaping, on every set-up the layout
// sweep lays screens out on and in every language: while a recording is under way it says so,
// its words whole and on one line beside the chevron and a red dot, the tab inside the free area
// and nothing of it cut by the window's edge; without one it is the chevron alone. Pictures of the
// tab during a recording on the smallest set-up are kept under the build folder as test artefacts.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "app/language.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/palette.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/qt/layout_rules.hpp"
#include "app/ui/qt/offscreen.hpp"
#include "app/ui/qt/qt_environment.hpp"
#include "app/ui/qt/sweep_states.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/translations.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/window_form.hpp"

namespace zanur::test {
namespace {

namespace fs = std::filesystem;
using ui::UiState;
using ui::kit::Rect;
using ui_fixture::backend;

const fs::path artefacts = fs::path(ZANUR_BINARY_DIR) / "test-artifacts" / "ui-tab";

// A session docked and folded to its tab by the person (a recording that starts opens the panel,
// so a tab during a recording is one folded after it started).
UiState folded(const sweep::Language& language, bool recording) {
    UiState s = sweep::base(language, true);
    sweep::in_a_session(s);
    if (recording) backend(s, app::fx::RecordingState{true});
    s.session->dock_mode = true;
    s.session->dock_collapsed = true;
    return s;
}

struct Tab {
    ui::WindowSize size;
    ui::kit::Element root;
    ui::kit::Node layout;
    rules::Drawn drawn;
};

Tab lay_out(const UiState& s, const sweep::Monitor& monitor, const ui::kit::TextMeasurer& measurer) {
    const ui::WindowSize exact = ui::window_size_in(s, monitor.free_area, measurer);
    Tab tab{{std::floor(exact.width), std::floor(exact.height)}, ui::main_view(s), {}, {}};
    tab.layout = ui::kit::layout(tab.root, {tab.size.width, tab.size.height}, measurer);
    tab.drawn = rules::read(tab.root, tab.layout, ui::kit::ScrollPositions{});
    return tab;
}

float centre_x(const Rect& r) { return r.x + r.width / 2; }

TEST(DockTab, ARecordingUnderWayIsSaidWholeOnEverySetUpInEveryLanguage) {
    fs::create_directories(artefacts);
    const ui::qt::QtTextMeasurer measurer;
    std::size_t checked = 0;
    for (const sweep::Monitor& monitor : sweep::monitors) {
        for (std::size_t l = 0; l < app::language_codes.size(); ++l) {
            const auto index = static_cast<ui::Language>(l);
            const bool rtl = ui::kit::is_rtl(index);
            const sweep::Language language{index, app::language_codes[l].data(),
                                           rtl ? settings::ThemeMode::Dark : settings::ThemeMode::Light};
            const std::string where = std::string(monitor.name) + "-" + language.code;
            const Tab tab = lay_out(folded(language, true), monitor, measurer);
            EXPECT_LE(tab.size.width, monitor.free_area.width) << where;
            EXPECT_LE(tab.size.height, monitor.free_area.height) << where;
            const Rect window{0, 0, tab.size.width, tab.size.height};

            const std::string said = ui::translate(index, "record.tab");
            const rules::Item* words = nullptr;
            const rules::Item* chevron = nullptr;
            const rules::Item* dot = nullptr;
            for (const rules::Item& item : tab.drawn.items) {
                EXPECT_TRUE(ui::kit::wholly_inside(item.bounds, window)) << where << ": cut by the window's edge "
                                                                         << describe(item.bounds);
                if (const auto* t = rules::as<ui::kit::Text>(item); t && t->text == said) words = &item;
                if (rules::as<ui::kit::Canvas>(item)) chevron = &item;
                const auto* box = rules::as<ui::kit::Container>(item);
                if (box && box->style && item.bounds.width == 10 && item.bounds.height == 10) dot = &item;
            }
            ASSERT_TRUE(words && chevron && dot) << where << ": the tab does not say a recording is under way";
            // On one line and whole: as wide and as high as the words take unwrapped.
            const ui::kit::Size needed =
                measurer.measure(*rules::as<ui::kit::Text>(*words), std::numeric_limits<float>::infinity());
            EXPECT_GE(words->bounds.width, needed.width - 0.5f) << where << ": '" << said << "' is cut";
            EXPECT_GE(words->bounds.height, needed.height - 0.5f) << where << ": '" << said << "' is squeezed";
            EXPECT_TRUE(rules::whole(*words) && rules::whole_lines(*words)) << where;
            // The chevron stays on the side the panel opens towards; the dot leads the words in
            // their reading direction.
            EXPECT_LT(centre_x(chevron->bounds), std::min(centre_x(dot->bounds), centre_x(words->bounds))) << where;
            EXPECT_EQ(centre_x(dot->bounds) > centre_x(words->bounds), rtl) << where;

            if (monitor.smallest && (language.code == std::string("en") || language.code == std::string("ar")))
                ui::qt::render_laid_out(tab.root, tab.layout, ui::kit::Pointer{}, monitor.scale)
                    .save(QString::fromStdString((artefacts / ("tab-recording-" + where + ".png")).string()));
            ++checked;
        }
    }
    EXPECT_EQ(checked, std::size(sweep::monitors) * app::language_codes.size());
}

TEST(DockTab, WithoutARecordingTheTabIsTheChevronAlone) {
    const ui::qt::QtTextMeasurer measurer;
    for (const sweep::Language& language : sweep::languages) {
        const Tab tab = lay_out(folded(language, false), sweep::monitors[0], measurer);
        EXPECT_EQ(tab.size.width, ui::folded_tab_width) << language.code;
        EXPECT_EQ(first_text_of(tab.root), "") << language.code;
    }
}

}  // namespace
}  // namespace zanur::test
