// The rules of layout_rules.hpp kept by every screen wherever the window opens, checked over every
// state the window can show: the screens before and after a session, and the session screen and
// the dock in every combination of what can be under way at once (sweep_states.hpp); on the small
// set-ups a person meets (1366 × 768 at 150 %, 1280 × 720 with a 40-pixel panel at 100 % and at
// 150 %) and on 1920 × 1080, in English, French, Arabic and Vietnamese. Each screen is laid out
// with Qt's text shaping at the size the window takes there and read as drawn. A picture of each
// combination on the smallest set-up, and of any that breaks a rule, is kept under the build
// folder as a test artefact, with a summary per set-up of the faults and of the wheel steps to
// each action.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "app/ui/kit/drawn.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/qt/layout_reading.hpp"
#include "app/ui/qt/layout_rules.hpp"
#include "app/ui/qt/offscreen.hpp"
#include "app/ui/qt/qt_environment.hpp"
#include "app/ui/qt/second_press_rule.hpp"
#include "app/ui/qt/sweep_states.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/weighty.hpp"
#include "app/ui/window_form.hpp"

namespace zanur::test {
namespace {

namespace fs = std::filesystem;
using ui::kit::Element;
using ui::kit::Node;
using ui::kit::Rect;
using ui::UiState;

const fs::path artefacts = fs::path(ZANUR_BINARY_DIR) / "test-artifacts" / "ui-rules";

// Qt's shaping, each text measured once at each width: the sweep lays the same texts out
// thousands of times.
class RememberingMeasurer final : public ui::kit::TextMeasurer {
public:
    ui::kit::Size measure(const ui::kit::Text& text, float max_width) const override {
        Key key{text.text, text.size, static_cast<int>(text.font), static_cast<int>(text.lines), max_width};
        const auto it = sizes_.find(key);
        if (it != sizes_.end()) return it->second;
        return sizes_.emplace(std::move(key), qt_.measure(text, max_width)).first->second;
    }

private:
    using Key = std::tuple<std::string, float, int, int, float>;
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<std::string>{}(std::get<0>(k));
            for (const float f : {std::get<1>(k), std::get<4>(k)}) h = h * 31 + std::hash<float>{}(f);
            return h * 31 + static_cast<std::size_t>(std::get<2>(k) * 2 + std::get<3>(k));
        }
    };
    ui::qt::QtTextMeasurer qt_;
    mutable std::unordered_map<Key, ui::kit::Size, Hash> sizes_;
};

// One screen of the sweep laid out as the window shows it.
struct Screen {
    UiState state;
    ui::WindowSize size;
    Element root;
    Node layout;
};

Screen lay_out(const sweep::State& state, const sweep::Monitor& monitor, const sweep::Language& language,
               const ui::kit::TextMeasurer& measurer) {
    UiState s = sweep::base(language, state.online);
    state.make(s);
    // In whole pixels, as the window takes its size.
    const ui::WindowSize exact = ui::window_size_in(s, monitor.free_area, measurer);
    const ui::WindowSize size{std::floor(exact.width), std::floor(exact.height)};
    Element root = ui::main_view(s);
    Node layout = ui::kit::layout(root, {size.width, size.height}, measurer);
    return {std::move(s), size, std::move(root), std::move(layout)};
}

// What the sweep found, for its summary.
struct Tally {
    std::size_t combinations = 0;
    std::map<char, std::size_t> by_rule;             // combinations breaking each rule
    std::map<char, std::set<std::string>> states_by_rule;  // the states breaking each rule somewhere
    std::map<std::string, std::set<std::string>> failed;  // state → the set-ups and languages it failed in
    std::map<int, std::size_t> farthest;             // combinations by their farthest action's steps
    std::vector<std::string> steps;                  // the steps to each action of a few states
    std::map<std::string, std::pair<std::size_t, int>> by_design;  // why → combinations, the most steps

    void add(const std::string& state, const std::string& where, const rules::Faults& f) {
        ++combinations;
        std::set<char> rules;
        for (const std::string& line : f.lines) rules.insert(line[1]);
        for (const char r : rules) {
            ++by_rule[r];
            states_by_rule[r].insert(state);
        }
        if (!f.lines.empty()) failed[state].insert(where);
        int most = 0;
        for (const rules::Action& a : f.actions) most = std::max(most, a.steps);
        ++farthest[most];
        std::map<std::string, int> here;
        for (const std::string& line : f.beyond_by_design) {
            const std::string why = line.substr(0, line.find(':'));
            const auto at = line.rfind(" wheel steps");
            const int steps = std::stoi(line.substr(line.rfind(' ', at - 1) + 1));
            here[why] = std::max(here[why], steps);
        }
        for (const auto& [why, steps] : here) {
            auto& [count, most_steps] = by_design[why];
            ++count;
            most_steps = std::max(most_steps, steps);
        }
    }

    void write(std::ostream& out, bool every_state) const {
        out << combinations << " combinations, " << failed.size() << " states failing somewhere\n";
        for (const auto& [rule, count] : by_rule)
            out << "  (" << rule << ") broken in " << count << " combinations, " << states_by_rule.at(rule).size() << " states\n";
        out << "farthest action, in wheel steps:";
        for (const auto& [steps, count] : farthest) out << " " << steps << ": " << count << ";";
        out << "\n";
        for (const auto& [why, figures] : by_design)
            out << "beyond two steps by design, " << why << ": " << figures.first << " combinations, at most " << figures.second
                << " steps\n";
        if (!every_state) return;
        for (const auto& [state, where] : failed) {
            out << state << " (" << where.size() << "):";
            for (const std::string& w : where) out << " " << w;
            out << "\n";
        }
        for (const std::string& line : steps) out << line << "\n";
    }
};

// The states whose wheel steps the summary lists action by action.
bool listed_for_steps(const std::string& state) {
    return state == "session-two" || state == "session-one-chat" || state == "session-two-chat" || state == "session-one-chat-recreq" ||
           state == "dock-one-chat-join-recreq";
}

// The screens pictured right after a press the host answers, on the smallest set-up in English
// and Arabic: control taken back from the second technician, and the second technician removed.
struct PicturedAfter {
    const char* state;
    const char* what;
    ui::UiMessage press;
};
const PicturedAfter pictured_after[] = {{"dock-two", "take-back", ui::msg::ReclaimControl{}},
                                        {"session-two", "take-back", ui::msg::ReclaimControl{}},
                                        {"dock-three", "remove", ui::msg::KickParticipant{"2"}},
                                        {"session-three", "remove", ui::msg::KickParticipant{"2"}}};

// The dock with two technicians standing at the top of the free area (where the chat, opened and
// closed, left it), right after a join request came while the pointer rested on Stop: the card's
// answer under the pointer is held back, and drawn so, as the window draws it.
void picture_join_under_the_pointer(const Screen& dock, const rules::Drawn& drawn, const sweep::Monitor& monitor,
                                    const ui::kit::TextMeasurer& measurer, const fs::path& file) {
    const rules::ScreenPoint origin{rules::placed_at(dock.state, dock.size, monitor.free_area).x, 0};
    const rules::Standing before{dock.root, dock.layout, dock.size, origin};
    const auto stop = std::find_if(drawn.items.begin(), drawn.items.end(),
                                   [](const rules::Item& i) { return rules::presses<ui::msg::StopSession>(*i.element); });
    ASSERT_NE(stop, drawn.items.end());
    const auto joined = host_answers::after_news(dock.state, host_answers::News::JoinRequest);
    ASSERT_TRUE(joined);
    const rules::LaidOut after = rules::laid_out(*joined, monitor.free_area, measurer);
    const rules::Standing standing = rules::standing_after(dock.state, after, origin, monitor.free_area);
    const ui::kit::Pointer pointer = rules::rested_through(before, standing, rules::centre_on_screen(*stop, origin), false);
    const auto held = pointer.held(rules::change_at + std::chrono::milliseconds(1500));
    ASSERT_TRUE(held && ui::weighty(*held)) << "the card's answer under the pointer is not held";
    Element shown = after.root;
    ui::kit::show_held(shown, *held, ui::palette_of(after.state));
    ui::qt::render_laid_out(shown, after.layout, pointer, monitor.scale).save(QString::fromStdString(file.string()));
}

// Rule (l) lays a screen out again for each control whose press changes it and for each piece of
// the host's news, which would take most of the sweep's time under the sanitizers: there it is
// tried on the smallest set-up in English, on the session screen and the dock with two or three
// technicians (taking control back, removing one, one leaving), the cards asking and the chat open
// or closed; everywhere on the optimised build.
bool second_presses_tried(const sweep::Monitor& monitor, const sweep::Language& language, const sweep::State& state) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return monitor.smallest && std::string(language.code) == "en" && state.second_presses_under_sanitizers;
#else
    (void)monitor, (void)language, (void)state;
    return true;
#endif
}

// One set-up per test, so that the sweep's parts run side by side.
class SmallScreenRules : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SmallScreenRules, EveryScreenKeepsTheRulesInEveryLanguage) {
    const sweep::Monitor& monitor = sweep::monitors[GetParam()];
    fs::create_directories(artefacts);
    const RememberingMeasurer measurer;
    const std::vector<sweep::State> states = sweep::all_states();
    Tally tally;
    const auto started = std::chrono::steady_clock::now();
    for (const sweep::Language& language : sweep::languages) {
        for (const sweep::State& state : states) {
            const Screen screen = lay_out(state, monitor, language, measurer);
            const ui::kit::Pointer pointer;  // every scroll area where its screen opens it
            const rules::Drawn drawn = rules::read(screen.root, screen.layout, pointer.scrolls());
            rules::Faults faults =
                rules::faults_of(screen.state, screen.root, screen.layout, drawn, screen.size, monitor.free_area, measurer);
            if (second_presses_tried(monitor, language, state)) {
                rules::check_second_press(screen.state, screen.root, screen.layout, drawn, screen.size, monitor.free_area, measurer,
                                          faults);
                rules::check_news(screen.state, screen.root, screen.layout, drawn, screen.size, monitor.free_area, measurer, faults);
            }
            const std::string where = std::string(monitor.name) + "-" + language.code;
            const std::string name = state.name + "-" + where;
            for (const std::string& fault : faults.lines) ADD_FAILURE() << name << ": " << fault;
            tally.add(state.name, where, faults);
            if (listed_for_steps(state.name)) {
                std::string line = name + ":";
                for (const rules::Action& a : faults.actions) line += " '" + a.name + "' " + std::to_string(a.steps) + ";";
                tally.steps.push_back(line);
            }
            // Drawing costs most of the sweep's time: a picture of the smallest set-up's states
            // that State::pictured names, and of whatever breaks a rule.
            if ((monitor.smallest && state.pictured) || !faults.lines.empty())
                ui::qt::render_laid_out(screen.root, screen.layout, pointer, monitor.scale)
                    .save(QString::fromStdString((artefacts / (name + ".png")).string()));
            const bool english_or_arabic = std::string(language.code) == "en" || std::string(language.code) == "ar";
            for (const PicturedAfter& after : pictured_after) {
                if (!monitor.smallest || !english_or_arabic || state.name != after.state) continue;
                const UiState pressed = host_answers::after_press(screen.state, after.press);
                const Screen shown = lay_out({state.name, state.online, [&](UiState& s) { s = pressed; }}, monitor, language, measurer);
                ui::qt::render_laid_out(shown.root, shown.layout, pointer, monitor.scale)
                    .save(QString::fromStdString((artefacts / (name + "-after-" + after.what + ".png")).string()));
            }
            if (monitor.smallest && english_or_arabic && state.name == "dock-two")
                picture_join_under_the_pointer(screen, drawn, monitor, measurer, artefacts / (name + "-after-join-came.png"));
            // And the screen a line brought (rule j) beside it, where it breaks a rule or the state
            // says so.
            if (faults.pressed && ((monitor.smallest && state.brought_pictured) || !faults.lines.empty())) {
                const Screen brought = lay_out({state.name, state.online, [&](UiState& s) { s = *faults.pressed; }}, monitor, language, measurer);
                ui::qt::render_laid_out(brought.root, brought.layout, pointer, monitor.scale)
                    .save(QString::fromStdString((artefacts / (name + "-brought.png")).string()));
            }
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    tally.write(std::cout, false);
    std::ofstream summary(artefacts / ("summary-" + std::string(monitor.name) + ".txt"));
    tally.write(summary, true);
    summary << "run time " << seconds << " s\n";
    EXPECT_EQ(tally.combinations, std::size(sweep::languages) * states.size());
}

INSTANTIATE_TEST_SUITE_P(SetUps, SmallScreenRules, ::testing::Range<std::size_t>(0, std::size(sweep::monitors)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = sweep::monitors[info.param].name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The sweep counts wheel steps from the layout; the pointer's wheel over the area around each
// action brings it whole into view in exactly that many steps, and not in one fewer.
TEST(SmallScreenReach, TheWheelStepsCountedAreThoseThePointerTakes) {
    const RememberingMeasurer measurer;
    const sweep::Monitor& monitor = sweep::monitors[2];
    std::size_t checked = 0;
    const auto check = [&](const Screen& screen, const std::string& name) {
        const ui::kit::Pointer opened;
        const rules::Drawn drawn = rules::read(screen.root, screen.layout, opened.scrolls());
        const rules::Faults faults =
            rules::faults_of(screen.state, screen.root, screen.layout, drawn, screen.size, monitor.free_area, measurer);
        for (const rules::Action& action : faults.actions) {
            if (action.steps == 0 || action.steps >= rules::unreachable) continue;
            for (const int steps : {action.steps - 1, action.steps}) {
                ui::kit::Pointer pointer;
                for (int i = 0; i < steps; ++i) pointer.wheel(action.wheel_at, ui::kit::wheel_step, screen.root, screen.layout);
                const rules::Drawn after = rules::read(screen.root, screen.layout, pointer.scrolls());
                const bool whole = std::any_of(after.items.begin(), after.items.end(), [&](const rules::Item& i) {
                    return i.element == action.element && rules::whole(i);
                });
                EXPECT_EQ(whole, steps == action.steps) << name << ": '" << action.name << "' after " << steps << " steps";
            }
            ++checked;
        }
    };
    // A third technician lays out as the second does, one line lower: left out to keep the test short.
    for (const sweep::Language& language : sweep::languages)
        for (const sweep::State& state : sweep::all_states())
            if (state.name.find("-three") == std::string::npos)
                check(lay_out(state, monitor, language, measurer), state.name + "-" + language.code);
    EXPECT_GT(checked, 100u);
}

}  // namespace
}  // namespace zanur::test
