#include "platform/input/desktop.hpp"
#include "platform/sim/systems.hpp"
#include "platform/input/text_focus.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zanur::input {
namespace {

class DesktopSwitchTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimDesktop> desktop = std::make_shared<sim::SimDesktop>();
    std::shared_ptr<input::DesktopSystem> system = sim::new_desktop_system(desktop);
    std::size_t open_handles() {
        std::lock_guard g(desktop->lock);
        return desktop->open_desktops.size();
    }
    void set_input(const std::string& name) {
        std::lock_guard g(desktop->lock);
        desktop->input_desktop = name;
    }
};

TEST_F(DesktopSwitchTest, StaysPutOnTheSameDesktopAndFollowsTheSecureOne) {
    // The thread starts on "Default" and the input desktop is "Default": nothing to do.
    EXPECT_FALSE(input::switch_to_input_desktop(system));
    EXPECT_EQ(open_handles(), 0u);
    EXPECT_FALSE(input::cached_desktop_name(*system));

    set_input("Winlogon");
    EXPECT_TRUE(input::switch_to_input_desktop(system));
    EXPECT_EQ(open_handles(), 1u);
    EXPECT_EQ(input::cached_desktop_name(*system), "Winlogon");
    // Unchanged input desktop: false, and the newly opened handle is closed again.
    EXPECT_FALSE(input::switch_to_input_desktop(system));
    EXPECT_EQ(open_handles(), 1u);

    set_input("Default");
    EXPECT_TRUE(input::switch_to_input_desktop(system));
    EXPECT_EQ(open_handles(), 1u);  // the secure desktop's handle was closed
    EXPECT_EQ(desktop->thread_desktops[std::this_thread::get_id()], "Default");
}

TEST_F(DesktopSwitchTest, NamesCompareWithoutAsciiCase) {
    set_input("default");
    EXPECT_FALSE(input::switch_to_input_desktop(system));
    EXPECT_TRUE(input::same_desktop_name("Winlogon", "WINLOGON"));
    EXPECT_FALSE(input::same_desktop_name("Default", "Default "));
    EXPECT_FALSE(input::same_desktop_name("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
}

TEST_F(DesktopSwitchTest, UnreadableThreadDesktopForcesASwitch) {
    desktop->unnamed_desktops.insert("Default");
    set_input("Other");
    desktop->unnamed_desktops = {"Default"};
    EXPECT_TRUE(input::switch_to_input_desktop(system));
    // Each thread keeps its own cache: a new thread switches on its own.
    bool other = false;
    std::thread([&] { other = input::switch_to_input_desktop(system); }).join();
    EXPECT_TRUE(other);
    // That thread's handle was closed when it ended.
    EXPECT_EQ(open_handles(), 1u);
}

TEST_F(DesktopSwitchTest, FailuresAnswerFalseAndLeakNothing) {
    set_input("Winlogon");
    desktop->open_input_desktop_fails = true;
    EXPECT_FALSE(input::switch_to_input_desktop(system));
    desktop->open_input_desktop_fails = false;
    desktop->unnamed_desktops = {"Winlogon"};
    EXPECT_FALSE(input::switch_to_input_desktop(system));
    EXPECT_EQ(open_handles(), 0u);
    desktop->unnamed_desktops.clear();
    desktop->set_thread_desktop_fails = true;
    EXPECT_FALSE(input::switch_to_input_desktop(system));
    EXPECT_EQ(open_handles(), 0u);
    EXPECT_FALSE(input::cached_desktop_name(*system));
}

TEST(DesktopName, DecodesTheReportedLength) {
    EXPECT_EQ(input::decode_desktop_name({u"Default", 16}), "Default");
    EXPECT_EQ(input::decode_desktop_name({u"Default", 8}), "Def");
    EXPECT_EQ(input::decode_desktop_name({u"Default", 1}), "");
    EXPECT_EQ(input::decode_desktop_name({std::u16string(u"a\xD800" "b"), 8}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(input::decode_desktop_name({std::u16string(200, u'x'), 1000}).size(), 128u);
}

TEST(TextFocus, DecisionTable) {
    struct Case {
        const char* name;
        bool automation;
        std::optional<input::FocusedElement> element;
        input::CaretInfo caret;
        bool answer;
    };
    const input::CaretInfo blinking{true, true, true, true};
    const input::CaretInfo none{};
    const Case cases[] = {
        {"writable edit", true, input::FocusedElement{input::CONTROL_TYPE_EDIT, input::ValueState::Writable}, none, true},
        {"edit without value pattern", true, input::FocusedElement{CONTROL_TYPE_EDIT, ValueState::Unknown}, none, true},
        {"read-only edit ignores the caret", true, FocusedElement{CONTROL_TYPE_EDIT, ValueState::ReadOnly}, blinking,
         false},
        {"writable document", true, FocusedElement{CONTROL_TYPE_DOCUMENT, ValueState::Writable}, none, true},
        {"read-only combo falls to caret", true, FocusedElement{CONTROL_TYPE_COMBO_BOX, ValueState::ReadOnly},
         blinking, true},
        {"button falls to caret", true, FocusedElement{50000, ValueState::Writable}, none, false},
        {"no element, blinking caret", true, std::nullopt, blinking, true},
        {"caret window without blink", true, std::nullopt, CaretInfo{true, true, true, false}, false},
        {"no foreground window", true, std::nullopt, CaretInfo{false, true, true, true}, false},
        {"thread info failing", true, std::nullopt, CaretInfo{true, false, true, true}, false},
        {"no automation: caret only", false, FocusedElement{CONTROL_TYPE_EDIT, ValueState::Writable}, none, false},
    };
    for (const Case& c : cases) {
        auto desktop = std::make_shared<sim::SimDesktop>();
        desktop->automation_available = c.automation;
        desktop->focused = c.element;
        desktop->caret = c.caret;
        auto probe = new_text_focus_probe(sim::new_focus_system(desktop));
        EXPECT_EQ((*probe)(), c.answer) << c.name;
    }
}

TEST(TextFocus, AutomationIsSetUpOnceEvenWhenItFails) {
    auto desktop = std::make_shared<sim::SimDesktop>();
    auto probe = input::new_text_focus_probe(sim::new_focus_system(desktop));
    (*probe)();
    (*probe)();
    EXPECT_EQ(desktop->automation_created, 1u);
    desktop->automation_available = false;
    auto failing = input::new_text_focus_probe(sim::new_focus_system(desktop));
    desktop->focused = input::FocusedElement{CONTROL_TYPE_EDIT, ValueState::Writable};
    EXPECT_FALSE((*failing)());
    desktop->automation_available = true;  // never retried
    EXPECT_FALSE((*failing)());
    EXPECT_EQ(desktop->automation_created, 1u);
}

}  // namespace
}  // namespace zanur::input
