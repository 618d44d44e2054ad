#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/input/injector.hpp"
#include "platform/input/key_map.hpp"
#include "platform/sim/desktop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace zanur::input {

std::ostream& operator<<(std::ostream& os, const InputRecord& r) {
    char buf[96];
    if (r.is_mouse())
        std::snprintf(buf, sizeof buf, "M(%d,%d,data=%d,flags=0x%X)", r.dx, r.dy, static_cast<int>(r.mouse_data),
                      r.flags);
    else
        std::snprintf(buf, sizeof buf, "K(vk=0x%02X,scan=0x%X,flags=0x%X)", r.vk, r.scan, r.flags);
    return os << buf;
}

namespace {

using Records = std::vector<InputRecord>;

InputRecord kd(std::uint16_t vk, std::uint16_t scan, std::uint32_t extra = 0) {
    return InputRecord::keyboard(vk, scan, extra);
}
InputRecord ku(std::uint16_t vk, std::uint16_t scan, std::uint32_t extra = 0) {
    return InputRecord::keyboard(vk, scan, KEYEVENTF_KEYUP | extra);
}
InputRecord uni(char16_t u, bool down) {
    return InputRecord::keyboard(0, u, KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP));
}

constexpr std::uint64_t SHIFT_LEFT = (2ull << 32) | 0x102;
constexpr std::uint64_t CONTROL_LEFT = (2ull << 32) | 0x100;
constexpr std::uint64_t TAB = (1ull << 32) | 0x9;
constexpr std::uint64_t NUMPAD_ENTER = (2ull << 32) | 0x20D;

class InjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_shared<sim::SimDesktop>();
        injector = sim::open_sim_backend(desktop)->new_injector();
        seen = 0;
    }
    // Records sent since the last call.
    Records take() {
        std::lock_guard g(desktop->lock);
        Records out(desktop->sent_records.begin() + static_cast<std::ptrdiff_t>(seen), desktop->sent_records.end());
        seen = desktop->sent_records.size();
        return out;
    }
    void layout(const char* name) {
        std::lock_guard g(desktop->lock);
        desktop->keyboard = sim::SimKeyboardLayout(name);
    }
    void press(std::uint64_t id, bool down) { ASSERT_TRUE(injector->key(id, down).ok()); }

    std::shared_ptr<sim::SimDesktop> desktop;
    std::unique_ptr<InputInjector> injector;
    std::size_t seen = 0;
};

TEST(InputRecords, EncodeAsTheSystemQueueTakesThem) {
    const auto mouse = encode_record(InputRecord::mouse(17, 65505, static_cast<std::uint32_t>(-120), 0xC003));
    const std::array<std::uint8_t, 40> want_mouse = {
        0, 0, 0, 0, 0, 0, 0, 0,                          // type 0, padding
        17, 0, 0, 0, 0xE1, 0xFF, 0, 0,                   // dx, dy
        0x88, 0xFF, 0xFF, 0xFF, 0x03, 0xC0, 0, 0,        // mouseData -120, flags
        0, 0, 0, 0, 0, 0, 0, 0,                          // time, padding
        0x52, 0x55, 0x4E, 0x5A, 0, 0, 0, 0};             // extra info = tag
    EXPECT_EQ(mouse, want_mouse);
    const auto key = encode_record(InputRecord::keyboard(0xA5, 0x38, 0x3));
    const std::array<std::uint8_t, 40> want_key = {
        1, 0, 0, 0, 0, 0, 0, 0,                          // type 1, padding
        0xA5, 0, 0x38, 0, 3, 0, 0, 0,                    // wVk, wScan, flags
        0, 0, 0, 0, 0, 0, 0, 0,                          // time, padding
        0x52, 0x55, 0x4E, 0x5A, 0, 0, 0, 0,              // extra info = tag
        0, 0, 0, 0, 0, 0, 0, 0};                         // rest of the union
    EXPECT_EQ(key, want_key);
}

TEST(KeyMap, ClassifiesNamedKeysCharactersAndTheRest) {
    EXPECT_EQ(named_key_vk(*key_id_for_name("numpadEnter")), 0x0D);
    EXPECT_EQ(named_key_vk(*key_id_for_name("f12")), 0x7B);
    EXPECT_EQ(named_key_vk(*key_id_for_name("delete")), 0x2E);
    EXPECT_TRUE(std::holds_alternative<NamedKey>(classify_key_id(0x20)));
    EXPECT_TRUE(std::holds_alternative<CharacterKey>(classify_key_id(0x21)));
    EXPECT_TRUE(std::holds_alternative<CharacterKey>(classify_key_id(0x10FFFF)));
    for (std::uint64_t id : {0ull, 31ull, 127ull, 0xD800ull, 0xDFFFull, 0x110000ull, (1ull << 32) | 0x999})
        EXPECT_TRUE(std::holds_alternative<IgnoredKey>(classify_key_id(id))) << id;
}

TEST_F(InjectorTest, PointerReachesTheCornersOfTheVirtualScreen) {
    ASSERT_TRUE(injector->move_pointer({0, 0, 0, PointerAction::Move, MouseButton::Left}).ok());
    ASSERT_TRUE(injector->move_pointer({1, 1, 0, PointerAction::Move, MouseButton::Left}).ok());
    ASSERT_TRUE(injector->move_pointer({std::nan(""), 7, 0, PointerAction::Move, MouseButton::Left}).ok());
    EXPECT_EQ(take(), (Records{InputRecord::mouse(17, 30, 0, 0xC001), InputRecord::mouse(65518, 65505, 0, 0xC001),
                               InputRecord::mouse(17, 65505, 0, 0xC001)}));
    // x = 1 lands on the last pixel column, not one beyond.
    EXPECT_EQ(desktop->pointer_x, 0);
    EXPECT_EQ(desktop->pointer_y, 1079);
}

TEST_F(InjectorTest, PointerOnASecondMonitorLeftOfThePrimary) {
    {
        std::lock_guard g(desktop->lock);
        sim::SimMonitor left;
        left.record = {-1280, 0, 0, 1024, 7, "left", false};
        desktop->monitors.insert(desktop->monitors.begin(), left);
    }
    // Screen 1 is the left monitor (primary first); virtual screen -1280..1920 × 0..1080.
    ASSERT_TRUE(injector->move_pointer({1, 1, 1, PointerAction::Move, MouseButton::Left}).ok());
    const Records r = take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(denormalise(r[0].dx, 3200) - 1280, -1);
    EXPECT_EQ(denormalise(r[0].dy, 1080), 1023);
    EXPECT_EQ(desktop->pointer_x, -1);
}

TEST_F(InjectorTest, UnknownScreenFailsWithoutSending) {
    const auto r = injector->move_pointer({0.5, 0.5, 1, PointerAction::Down, MouseButton::Right});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), platform::PlatformError::screen_missing(1));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(desktop->send_calls, 0u);
}

TEST_F(InjectorTest, ButtonFlagsAndHeldButtons) {
    struct Case {
        PointerAction action;
        MouseButton button;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {PointerAction::Down, MouseButton::Left, 0xC003},   {PointerAction::Up, MouseButton::Left, 0xC005},
        {PointerAction::Down, MouseButton::Middle, 0xC021}, {PointerAction::Up, MouseButton::Middle, 0xC041},
        {PointerAction::Down, MouseButton::Right, 0xC009},  {PointerAction::Up, MouseButton::Right, 0xC011},
        {PointerAction::Move, MouseButton::Right, 0xC001},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(injector->move_pointer({0, 0, 0, c.action, c.button}).ok());
        const Records r = take();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].flags, c.flags);
    }
    EXPECT_EQ(mouse_button_from_controller(1), MouseButton::Middle);
    EXPECT_EQ(mouse_button_from_controller(2), MouseButton::Right);
    EXPECT_EQ(mouse_button_from_controller(3), MouseButton::Left);
}

TEST_F(InjectorTest, ReleaseAllLetsGoOfButtonsKeysAndInjectedModifiers) {
    injector->release_all();
    EXPECT_EQ(desktop->send_calls, 0u);
    // An up for a button never pressed is sent and changes nothing.
    ASSERT_TRUE(injector->move_pointer({0, 0, 0, PointerAction::Up, MouseButton::Middle}).ok());
    ASSERT_TRUE(injector->move_pointer({0, 0, 0, PointerAction::Down, MouseButton::Right}).ok());
    press('A', true);   // Shift pressed by the injector for it
    press(SHIFT_LEFT, true);
    take();
    injector->release_all();
    EXPECT_EQ(take(), (Records{InputRecord::mouse(0, 0, 0, 0x10), ku('A', 0x1E), ku(VK_LSHIFT, 0x2A),
                               ku(VK_LSHIFT, 0x2A)}));
    auto& inj = static_cast<Injector&>(*injector);
    EXPECT_TRUE(inj.held_buttons().empty());
    EXPECT_TRUE(inj.held_keys().empty());
    EXPECT_TRUE(inj.adjustments().empty());
    injector->release_all();
    EXPECT_TRUE(take().empty());
}

TEST_F(InjectorTest, ScrollUnitsAreAThirdOfAWheelDelta) {
    struct Case {
        double dx, dy;
        Records records;
    };
    const Case cases[] = {
        {0, 0, {}},
        {0, 40, {InputRecord::mouse(0, 0, static_cast<std::uint32_t>(-120), 0x0800)}},
        {0, -0.5, {InputRecord::mouse(0, 0, 2, 0x0800)}},  // 1.5 rounds away from zero
        {10, 20, {InputRecord::mouse(0, 0, static_cast<std::uint32_t>(-60), 0x0800), InputRecord::mouse(0, 0, 30, 0x1000)}},
        {1e300, 0, {InputRecord::mouse(0, 0, 0x7FFFFFFF, 0x1000)}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(injector->scroll(c.dx, c.dy).ok());
        EXPECT_EQ(take(), c.records) << c.dx << "," << c.dy;
    }
}

TEST_F(InjectorTest, TextGoesInAsUnicodeUnits) {
    ASSERT_TRUE(injector->type_text("").ok());
    EXPECT_EQ(desktop->send_calls, 0u);
    ASSERT_TRUE(injector->type_text("é😀").ok());
    EXPECT_EQ(take(), (Records{uni(0xE9, true), uni(0xE9, false), uni(0xD83D, true), uni(0xD83D, false),
                               uni(0xDE00, true), uni(0xDE00, false)}));
    EXPECT_EQ(desktop->send_calls, 1u);
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b\xE2\x82"), u"a\uFFFDb\uFFFD\uFFFD");
}

TEST_F(InjectorTest, ShortInsertionIsAnError) {
    desktop->accept_limit = 1;
    const auto r = injector->type_text("ab");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "échec de l'injection : SendInput a injecté 1 événement(s) sur 4 (entrée bloquée par le système ?)");
    // A failed key down does not count as held.
    take();
    desktop->accept_limit = 0;
    EXPECT_FALSE(injector->key('a', true).ok());
    EXPECT_TRUE(static_cast<Injector&>(*injector).held_keys().empty());
}

// Key sequences: each step is a key id and a direction, with the records it must send.
struct KeyStep {
    std::uint64_t id;
    bool down;
    Records records;
};
struct KeyCase {
    const char* name;
    const char* layout;
    bool caps;
    std::vector<KeyStep> steps;
};

TEST_F(InjectorTest, KeySequencesFollowLayoutAndHeldModifiers) {
    const KeyCase cases[] = {
        {"upper A adds Shift", "us", false,
         {{'A', true, {kd(VK_LSHIFT, 0x2A), kd('A', 0x1E)}}, {'A', false, {ku('A', 0x1E), ku(VK_LSHIFT, 0x2A)}}}},
        {"lower a under held Shift lifts it", "us", false,
         {{SHIFT_LEFT, true, {kd(VK_LSHIFT, 0x2A)}},
          {'a', true, {ku(VK_LSHIFT, 0x2A), kd('A', 0x1E)}},
          {'a', false, {ku('A', 0x1E), kd(VK_LSHIFT, 0x2A)}},
          {SHIFT_LEFT, false, {ku(VK_LSHIFT, 0x2A)}}}},
        {"euro on German layout needs AltGr", "de", false,
         {{0x20AC, true, {kd(VK_RMENU, 0x38, KEYEVENTF_EXTENDEDKEY), kd('E', 0x12)}},
          {0x20AC, false, {ku('E', 0x12), ku(VK_RMENU, 0x38, KEYEVENTF_EXTENDEDKEY)}}}},
        {"z sits where y is on German layout", "de", false,
         {{'z', true, {kd('Z', 0x15)}}, {'z', false, {ku('Z', 0x15)}}}},
        {"shortcut under Ctrl keeps the modifiers", "us", false,
         {{CONTROL_LEFT, true, {kd(VK_LCONTROL, 0x1D)}},
          {'C', true, {kd('C', 0x2E)}},
          {'C', false, {ku('C', 0x2E)}},
          {CONTROL_LEFT, false, {ku(VK_LCONTROL, 0x1D)}}}},
        {"named key under Shift lifts it", "us", false,
         {{SHIFT_LEFT, true, {kd(VK_LSHIFT, 0x2A)}},
          {TAB, true, {ku(VK_LSHIFT, 0x2A), kd(0x09, 0x0F)}},
          {TAB, false, {ku(0x09, 0x0F), kd(VK_LSHIFT, 0x2A)}}}},
        {"Ctrl+Shift+Tab keeps both", "us", false,
         {{CONTROL_LEFT, true, {kd(VK_LCONTROL, 0x1D)}},
          {SHIFT_LEFT, true, {kd(VK_LSHIFT, 0x2A)}},
          {TAB, true, {kd(0x09, 0x0F)}},
          {TAB, false, {ku(0x09, 0x0F)}}}},
        {"repeat sends the key alone", "us", false,
         {{'A', true, {kd(VK_LSHIFT, 0x2A), kd('A', 0x1E)}},
          {'A', true, {kd('A', 0x1E)}},
          {'A', false, {ku('A', 0x1E), ku(VK_LSHIFT, 0x2A)}}}},
        {"emoji as two Unicode units", "us", false,
         {{0x1F600, true, {uni(0xD83D, true), uni(0xDE00, true)}},
          {0x1F600, false, {uni(0xD83D, false), uni(0xDE00, false)}}}},
        {"character without a key as Unicode", "us", false, {{0x20AC, true, {uni(0x20AC, true)}}}},
        {"ignored ids", "us", false, {{127, true, {}}, {0x110000, true, {}}, {0xD801, true, {}}, {5, false, {}}}},
        {"numpad Enter is not extended, arrows are", "us", false,
         {{NUMPAD_ENTER, true, {kd(0x0D, 0x1C)}}, {(1ull << 32) | 0x302, true, {kd(0x25, 0x4B, 1)}}}},
        {"CapsLock: upper A without Shift", "us", true,
         {{'A', true, {kd('A', 0x1E)}}, {'A', false, {ku('A', 0x1E)}}}},
        {"CapsLock: lower a with Shift", "us", true,
         {{'a', true, {kd(VK_LSHIFT, 0x2A), kd('A', 0x1E)}}, {'a', false, {ku('A', 0x1E), ku(VK_LSHIFT, 0x2A)}}}},
        {"CapsLock leaves digits alone", "us", true, {{'!', true, {kd(VK_LSHIFT, 0x2A), kd('1', 0x02)}}}},
        {"CapsLock on German umlaut", "de", true, {{0xDC, true, {kd(0xBA, 0x1A)}}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        layout(c.layout);
        desktop->keyboard.caps_lock = c.caps;
        for (const KeyStep& s : c.steps) {
            ASSERT_TRUE(injector->key(s.id, s.down).ok());
            EXPECT_EQ(take(), s.records) << "key 0x" << std::hex << s.id << (s.down ? " down" : " up");
        }
    }
}

TEST_F(InjectorTest, RecordsReachTheSystemByteForByte) {
    press('A', true);
    std::lock_guard g(desktop->lock);
    ASSERT_EQ(desktop->sent_bytes.size(), 80u);
    const auto first = encode_record(kd(VK_LSHIFT, 0x2A));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), desktop->sent_bytes.begin()));
}

TEST_F(InjectorTest, CtrlAltDelNeedsTheServiceAndPutsThePolicyBack) {
    struct Case {
        const char* name;
        bool local_system;
        bool key_opens;
        std::optional<std::uint32_t> before;
        bool library;
        bool result;
        std::vector<std::string> actions;
    };
    const Case cases[] = {
        {"not the service", false, true, std::nullopt, true, false, {}},
        {"missing value set then removed", true, true, std::nullopt, true, true,
         {"policy open", "policy write 1", "policy close", "SendSAS(FALSE) policy=1", "policy open", "policy delete",
          "policy close"}},
        {"other bits kept and restored", true, true, 4u, true, true,
         {"policy open", "policy write 5", "policy close", "SendSAS(FALSE) policy=5", "policy open", "policy write 4",
          "policy close"}},
        {"already allowed: untouched", true, true, 3u, true, true,
         {"policy open", "policy close", "SendSAS(FALSE) policy=3"}},
        {"policy key refused: still tries", true, false, std::nullopt, true, true,
         {"policy open failed", "SendSAS(FALSE) policy=0"}},
        {"no library: false, policy restored", true, true, 0u, false, false,
         {"policy open", "policy write 1", "policy close", "policy open", "policy write 0", "policy close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        desktop->local_system = c.local_system;
        desktop->policy_key_opens = c.key_opens;
        desktop->sas_policy = c.before;
        desktop->sas_library_present = c.library;
        const auto r = injector->special_action(SpecialKey::CtrlAltDel);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.result);
        EXPECT_EQ(desktop->actions, c.actions);
        EXPECT_EQ(desktop->sas_policy, c.before);
    }
}

TEST_F(InjectorTest, OtherSpecialActions) {
    auto r = injector->special_action(SpecialKey::TaskManager);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_EQ(take(), (Records{kd(VK_LCONTROL, 0x1D), kd(VK_LSHIFT, 0x2A), kd(VK_ESCAPE, 0x01), ku(VK_ESCAPE, 0x01),
                               ku(VK_LSHIFT, 0x2A), ku(VK_LCONTROL, 0x1D)}));
    EXPECT_EQ(desktop->send_calls, 1u);
    EXPECT_TRUE(*injector->special_action(SpecialKey::ControlPanel));
    desktop->lock_succeeds = false;
    EXPECT_FALSE(*injector->special_action(SpecialKey::LockScreen));
    EXPECT_FALSE(*injector->special_action(SpecialKey::Restart));
    EXPECT_FALSE(*injector->special_action(SpecialKey::RestartSafeMode));
    EXPECT_EQ(desktop->actions, (std::vector<std::string>{"open control.exe", "LockWorkStation"}));
    desktop->accept_limit = 2;
    r = injector->special_action(SpecialKey::TaskManager);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), platform::PlatformErrorKind::InjectionFailed);
}

}  // namespace
}  // namespace zanur::input
