// The window program without a toolkit: the window's form and size for each state, where a form
// change puts the window, and one update pass (settings writes, the update check's guard, the
// backend drained on ticks, the window touched only when its form changes).
#include <gtest/gtest.h>

#include "app/entry.hpp"
#include "app/update_check/install.hpp"
#include "app/window_program/update_hooks.hpp"
#include "app/ui/views/views.hpp"
#include "app/window_program/window_program.hpp"
#include "logic/settings/settings_store.hpp"
#include "app/ui/fixtures.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;
using window_program::PlacementRequest;
using window_program::ScreenPoint;
using ui::WindowLayout;
using ui::WindowSize;

UiState docked() {
    UiState s = in_session();
    s.presence = 2;
    return s;
}

TEST(WindowLayout, FormAndSizeByState) {
    struct Case {
        const char* name;
        void (*prepare)(UiState&);
        WindowLayout layout;
        WindowSize size;
    };
    const std::vector<Case> cases = {
        {"home", [](UiState& s) { s = fresh(); }, WindowLayout::Normal, {576, 720}},
        {"full session screen", [](UiState& s) { s.session->dock_mode = false; }, WindowLayout::Normal, {576, 720}},
        {"dock offline", [](UiState&) {}, WindowLayout::Dock, {300, 160}},
        {"dock online", [](UiState& s) { s.presence = 0; }, WindowLayout::Dock, {300, 204}},
        {"dock with code offline", [](UiState& s) { s.temp_code = ui::TempCode{"1", 60}; }, WindowLayout::Dock, {300, 232}},
        {"code refused online", [](UiState& s) { s.presence = 0; s.temp_code_unavailable = true; }, WindowLayout::Dock,
         {300, 232}},
        {"code refused offline", [](UiState& s) { s.temp_code_unavailable = true; }, WindowLayout::Dock, {300, 160}},
        {"recording online", [](UiState& s) { s.presence = 0; s.session->recording = true; }, WindowLayout::DockWithNotice,
         {300, 354}},
        {"recording offline", [](UiState& s) { s.session->recording = true; }, WindowLayout::DockWithNotice, {300, 310}},
        {"two participants with code", [](UiState& s) {
             s.session->participants = {{"a", "A", true}, {"b", "B", false}};
             s.temp_code = ui::TempCode{"1", 60};
         },
         WindowLayout::DockWithNotice, {300, 382}},
        {"consent asking", [](UiState& s) { s.screen_share_consent = 1; }, WindowLayout::Dock, {300, 304}},
        {"chat", [](UiState& s) { s.session->chat_open = true; s.screen_share_consent = 1; }, WindowLayout::DockWithChat,
         {340, 600}},
        {"collapsed", [](UiState& s) { s.session->dock_collapsed = true; s.session->chat_open = true; },
         WindowLayout::Collapsed, {28, 64}},
    };
    for (const Case& c : cases) {
        UiState s = docked();
        c.prepare(s);
        EXPECT_EQ(ui::window_layout(s), c.layout) << c.name;
        EXPECT_EQ(ui::window_size_for(s), c.size) << c.name;
    }
}

TEST(Placement, DockingGoesToTheRightEdgeAndLeavingGoesBack) {
    const WindowSize monitor{1280, 900};
    auto plan = window_program::plan_placement({WindowLayout::Normal, WindowLayout::Dock, {300, 204}, 8}, {352, 90}, monitor, {});
    EXPECT_TRUE(plan.remember_position);
    EXPECT_EQ(plan.always_on_top, true);
    EXPECT_EQ(plan.move_to, (ScreenPoint{1280 - 300 - 8, 48}));
    EXPECT_EQ(plan.resize, (WindowSize{300, 204}));

    // Collapsing: flush against the right edge, keeping the height it has.
    plan = window_program::plan_placement({WindowLayout::Dock, WindowLayout::Collapsed, {28, 64}, 0}, {972, 300}, monitor, {});
    EXPECT_FALSE(plan.remember_position);
    EXPECT_EQ(plan.move_to, (ScreenPoint{1280 - 28, 300}));
    // A dock that would run off the bottom is lifted to 8 above it.
    plan = window_program::plan_placement({WindowLayout::Collapsed, WindowLayout::DockWithChat, {340, 600}, 8}, {1252, 850}, monitor, {});
    EXPECT_EQ(plan.move_to, (ScreenPoint{1280 - 340 - 8, 900 - 600 - 8}));

    plan = window_program::plan_placement({WindowLayout::Dock, WindowLayout::Normal, {576, 720}, 8}, {972, 48}, monitor,
                                ScreenPoint{352, 90});
    EXPECT_EQ(plan.move_to, (ScreenPoint{352, 90}));
    EXPECT_EQ(plan.always_on_top, false);
    EXPECT_EQ(plan.minimum_size, (WindowSize{576, 720}));
    EXPECT_EQ(plan.resize, (WindowSize{576, 720}));

    EXPECT_TRUE(window_program::plan_placement({WindowLayout::Normal, WindowLayout::Normal, {576, 720}, 8}, {}, monitor, {}).nothing());
    // A monitor narrower than the window: x never goes below 0.
    EXPECT_EQ(window_program::plan_placement({WindowLayout::Normal, WindowLayout::Dock, {300, 204}, 8}, {}, {200, 100}, {}).move_to,
              (ScreenPoint{0, 0}));
}

// Free areas smaller than a form: 1366 × 768 at 150 % (910 × 512 logical), and 1280 × 720 with a
// 40-pixel panel. The window takes the room there is and never reaches past the area.
TEST(Placement, AFormLargerThanTheFreeAreaTakesTheRoomThereIs) {
    const WindowSize small{910, 512};
    const WindowSize paneled{1280, 680};
    EXPECT_EQ(ui::fitted({576, 720}, small), (WindowSize{576, 512}));
    EXPECT_EQ(ui::fitted({576, 720}, paneled), (WindowSize{576, 680}));
    EXPECT_EQ(ui::fitted({576, 720}, {1280, 900}), (WindowSize{576, 720}));
    EXPECT_EQ(ui::fitted({576, 720}, {0, 0}), (WindowSize{576, 720})) << "an unknown area leaves the form's size";

    // Docking with the chat: 340 × 600 does not fit 512, it takes 512 from the area's top.
    auto plan = window_program::plan_placement({WindowLayout::Normal, WindowLayout::DockWithChat, {340, 600}, 8}, {0, 0}, small, {});
    EXPECT_EQ(plan.resize, (WindowSize{340, 512}));
    EXPECT_EQ(plan.move_to, (ScreenPoint{910 - 340 - 8, 0}));
    // Where the dock fits, its rule holds: 48 from the top.
    plan = window_program::plan_placement({WindowLayout::Normal, WindowLayout::DockWithChat, {340, 600}, 8}, {0, 0}, paneled, {});
    EXPECT_EQ(plan.resize, (WindowSize{340, 600}));
    EXPECT_EQ(plan.move_to, (ScreenPoint{1280 - 340 - 8, 48}));
    // Back to the normal window: its fitted size, at the remembered place brought inside the area.
    plan = window_program::plan_placement({WindowLayout::DockWithChat, WindowLayout::Normal, {576, 720}, 8}, {562, 0}, small,
                                          ScreenPoint{500, 100});
    EXPECT_EQ(plan.resize, (WindowSize{576, 512}));
    EXPECT_EQ(plan.minimum_size, (WindowSize{576, 512}));
    EXPECT_EQ(plan.move_to, (ScreenPoint{910 - 576, 0}));

    // At the start or when the area shrinks (a panel appears), the window is fitted and moved
    // just enough to stay inside; a window already inside stays where it is.
    EXPECT_EQ(window_program::fit_inside({576, 720}, {600, 300}, small), (window_program::Fit{{576, 512}, {910 - 576, 0}}));
    EXPECT_EQ(window_program::fit_inside({576, 720}, {-20, 10}, paneled), (window_program::Fit{{576, 680}, {0, 0}}));
    EXPECT_EQ(window_program::fit_inside({576, 720}, {100, 60}, {1280, 900}), (window_program::Fit{{576, 720}, {100, 60}}));
}

class FakeApp final : public app::AppDriver {
public:
    std::vector<app::AppCommand> commands;
    std::vector<app::UiEffect> queued;
    int pumps = 0;
    void update(app::AppCommand command) override { commands.push_back(std::move(command)); }
    std::vector<app::UiEffect> pump() override {
        ++pumps;
        return std::exchange(queued, {});
    }
};

class FakeOps final : public window_program::WindowOps {
public:
    std::vector<PlacementRequest> placements;
    std::vector<std::string> clipboard;
    int spawned = 0;
    std::vector<ui::UiMessage> posted;
    void drag() override {}
    void minimise() override {}
    void close() override {}
    void restore_if_minimised() override {}
    void write_clipboard(const std::string& text) override { clipboard.push_back(text); }
    void exit_loop() override { ++exits; }
    void place(const PlacementRequest& r, const std::shared_ptr<window_program::SavedPlacement>&) override { placements.push_back(r); }
    void post(ui::UiMessage m) override { posted.push_back(std::move(m)); }
    void spawn(std::function<ui::UiMessage()>) override { ++spawned; }
    std::vector<ui::UiMessage> sent;  // through the thread sender
    int exits = 0;
    std::function<void(ui::UiMessage)> thread_sender() override {
        return [this](ui::UiMessage m) { sent.push_back(std::move(m)); };
    }
};

struct Booted {
    std::shared_ptr<settings::MemorySettingsStore> store = std::make_shared<settings::MemorySettingsStore>();
    FakeApp* app = nullptr;
    window_program::WindowState state;
    FakeOps ops;

    explicit Booted(app::Language language_choice = app::no_language, bool with_checker = true) {
        window_program::WindowBootConfig config;
        config.options.settings_store = store;
        config.options.language_choice = language_choice;
        if (with_checker) config.updates.check = [] { return std::optional<ui::UpdateOffer>{}; };
        window_program::BootEnvironment env;
        env.make_app = [this](settings::StoreHandle) {
            auto a = std::make_unique<FakeApp>();
            app = a.get();
            return a;
        };
        env.now = [] { return t0; };
        env.system_language = [] { return app::Language{11}; };
        env.clock = std::make_shared<SystemClock>();
        state = window_program::boot_app(std::move(config), env);
    }
};

TEST(WindowProgram, BootTakesLanguageFromTheCommandLineThenTheSettingsThenTheSystem) {
    Booted from_system;
    EXPECT_EQ(from_system.state.ui.language, 11);
    EXPECT_TRUE(from_system.state.ui.language_follows_system);
    EXPECT_TRUE(from_system.state.ui.custom_title_bar);
    Booted chosen(1);
    EXPECT_EQ(chosen.state.ui.language, 1);
    EXPECT_FALSE(chosen.state.ui.language_follows_system);
}

TEST(WindowProgram, SettingsMessagesWriteTheStore) {
    Booted b;
    window_program::gui_update(b.state, ui::msg::SetLanguage{17}, b.ops);
    EXPECT_EQ(b.store->get("locale"), "fa");
    EXPECT_EQ(b.state.ui.language, 17);
    window_program::gui_update(b.state, ui::msg::UseSystemLanguage{}, b.ops);
    EXPECT_EQ(b.store->get("locale"), "system");
    window_program::gui_update(b.state, ui::msg::SetTheme{settings::ThemeMode::Dark}, b.ops);
    EXPECT_EQ(b.store->get("themeMode"), "dark");
    window_program::gui_update(b.state, ui::msg::SetMaskCopied{false}, b.ops);
    EXPECT_EQ(b.store->get("maskCopiedPassword"), "false");
}

TEST(WindowProgram, UpdateChecksRunOnlyWhenIdleAndNotDismissed) {
    Booted b;
    window_program::gui_update(b.state, ui::msg::CheckForUpdates{}, b.ops);
    EXPECT_EQ(b.ops.spawned, 1);
    b.state.ui.update_state = ui::update::Available{};
    window_program::gui_update(b.state, ui::msg::CheckForUpdates{}, b.ops);
    EXPECT_EQ(b.ops.spawned, 1);
    window_program::gui_update(b.state, ui::msg::DismissUpdate{}, b.ops);
    b.state.ui.update_state = ui::update::Idle{};
    window_program::gui_update(b.state, ui::msg::CheckForUpdates{}, b.ops);
    EXPECT_EQ(b.ops.spawned, 1);
}

TEST(WindowProgram, TicksDrainTheBackendAndTheWindowMovesOnlyOnAFormChange) {
    Booted b;
    window_program::gui_update(b.state, ui::msg::Tick{t0 + 250ms}, b.ops);
    EXPECT_EQ(b.app->pumps, 1);
    EXPECT_TRUE(b.ops.placements.empty());
    // Other messages do not pump.
    window_program::gui_update(b.state, ui::msg::OpenSettings{}, b.ops);
    EXPECT_EQ(b.app->pumps, 1);

    b.app->queued = {app::fx::SessionStarted{"Alice", access::PermissionSet{}, "c1", "Alice"}};
    window_program::gui_update(b.state, ui::msg::Tick{t0 + 500ms}, b.ops);
    ASSERT_EQ(b.ops.placements.size(), 1u);
    EXPECT_EQ(b.ops.placements[0].from, WindowLayout::Normal);
    EXPECT_EQ(b.ops.placements[0].to, WindowLayout::Dock);
    EXPECT_EQ(b.ops.placements[0].margin, 8);
    window_program::gui_update(b.state, ui::msg::Tick{t0 + 750ms}, b.ops);
    EXPECT_EQ(b.ops.placements.size(), 1u);
    window_program::gui_update(b.state, ui::msg::ToggleDockCollapsed{}, b.ops);
    ASSERT_EQ(b.ops.placements.size(), 2u);
    EXPECT_EQ(b.ops.placements[1].to, WindowLayout::Collapsed);
    EXPECT_EQ(b.ops.placements[1].margin, 0);

    // The reducer's commands reach the application object; a copy reaches the clipboard.
    window_program::gui_update(b.state, ui::msg::StopSession{}, b.ops);
    EXPECT_FALSE(b.app->commands.empty());
}

// The folded tab says a recording is under way, so it changes its width when one ends: the window
// is placed again at its new size.
TEST(WindowProgram, TheFoldedTabIsPlacedAgainWhenARecordingEnds) {
    Booted b;
    b.app->queued = {app::fx::SessionStarted{"Alice", access::PermissionSet{}, "c1", "Alice"}, app::fx::RecordingState{true}};
    window_program::gui_update(b.state, ui::msg::Tick{t0 + 250ms}, b.ops);
    window_program::gui_update(b.state, ui::msg::ToggleDockCollapsed{}, b.ops);
    ASSERT_FALSE(b.ops.placements.empty());
    const PlacementRequest recording = b.ops.placements.back();
    EXPECT_EQ(recording.to, WindowLayout::Collapsed);
    b.app->queued = {app::fx::RecordingState{false}};
    window_program::gui_update(b.state, ui::msg::Tick{t0 + 500ms}, b.ops);
    const PlacementRequest ended = b.ops.placements.back();
    EXPECT_EQ(ended.from, WindowLayout::Collapsed);
    EXPECT_EQ(ended.to, WindowLayout::Collapsed);
    EXPECT_EQ(ended.size, (ui::WindowSize{ui::folded_tab_width, 64}));
    EXPECT_GT(recording.size.width, ended.size.width);
}

// The installer as the window program starts it: records the offer and hands out a flag the
// test can move to "committed".
struct FakeInstaller {
    std::vector<ui::UpdateOffer> offers;
    window_program::InstallCancelFlag flag;
    std::function<void(ui::UiMessage)> deliver;
    void attach(window_program::WindowState& state) {
        state.boot.updates.install = [this](const ui::UpdateOffer& offer, std::function<void(ui::UiMessage)> d) {
            offers.push_back(offer);
            deliver = std::move(d);
            flag = std::make_shared<std::atomic<std::uint8_t>>(update_check::install_running);
            return flag;
        };
    }
};

const ui::UpdateOffer offered{"1.0.42", "https://updates.example/p",
                              update_check::Asset{"https://updates.example/f", std::string(64, 'a'), 10}};

TEST(WindowProgram, InstallRunsTheInstallerAndItsEndRestartsFromTheHomeScreen) {
    Booted b;
    FakeInstaller installer;
    installer.attach(b.state);
    window_program::gui_update(b.state, ui::msg::UpdateCheckFinished{offered}, b.ops);
    window_program::gui_update(b.state, ui::msg::InstallUpdate{}, b.ops);
    ASSERT_EQ(installer.offers, std::vector<ui::UpdateOffer>{offered});
    ASSERT_TRUE(b.state.update_install);
    EXPECT_EQ(b.state.update_install->cancel, installer.flag);

    // What the installer thread sends comes back through the main loop as messages.
    installer.deliver(window_program::window_message(update_check::Progress{40}));
    installer.deliver(window_program::window_message(update_check::Finished{}));
    ASSERT_EQ(b.ops.sent.size(), 2u);
    for (auto& m : b.ops.sent) window_program::gui_update(b.state, std::move(m), b.ops);
    EXPECT_FALSE(b.state.update_install) << "dropped once the installer has finished";
    // On the home screen a finished update restarts at once: the backend goes, the loop ends
    // and the entry is told to start the new executable.
    EXPECT_TRUE(std::holds_alternative<ui::update::Restarting>(b.state.ui.update_state));
    EXPECT_EQ(app::RESTART_AFTER_UPDATE.exchange(0), 1);
    EXPECT_EQ(b.ops.exits, 1);
}

TEST(WindowProgram, CancelWinsOnlyBeforeTheInstallerCommits) {
    for (const bool committed : {false, true}) {
        Booted b;
        FakeInstaller installer;
        installer.attach(b.state);
        window_program::gui_update(b.state, ui::msg::UpdateCheckFinished{offered}, b.ops);
        window_program::gui_update(b.state, ui::msg::InstallUpdate{}, b.ops);
        if (committed) installer.flag->store(update_check::install_committed);
        window_program::gui_update(b.state, ui::msg::CancelUpdate{}, b.ops);
        EXPECT_EQ(installer.flag->load(), committed ? update_check::install_committed : update_check::install_cancel_requested);
        EXPECT_EQ(b.state.update_install.has_value(), committed) << "a committed install stays the current one";
    }
}

TEST(WindowProgram, InstallerOutcomesBecomeTheBannersMessages) {
    using Kind = update_check::InstallOutcome::Kind;
    struct Case {
        update_check::InstallOutcome outcome;
        std::optional<std::string> error;
        bool manual;
    };
    const std::vector<Case> cases = {
        {{Kind::Installed, ""}, std::nullopt, false},
        {{Kind::NotWritable, ""}, std::nullopt, true},
        {{Kind::Failed, "empreinte SHA-256 différente"}, "empreinte SHA-256 différente", false},
    };
    for (const Case& c : cases) {
        const ui::UiMessage m = window_program::window_message(update_check::Finished{c.outcome});
        const auto* finished = std::get_if<ui::msg::UpdateFinished>(&m);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->error, c.error);
        EXPECT_EQ(finished->manual, c.manual);
    }
}

}  // namespace
}  // namespace zanur::test
