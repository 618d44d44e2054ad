// The window program: boots the interface state and the application object, feeds every
// interface message to the reducer, drains the backend on each tick, hands the reducer's
// effects to the effect runner and changes the window's form when the layout changes. The
// toolkit's side (the window, its timers and clipboard) is behind WindowOps, so this file is
// toolkit-free and tested with a fake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/entry.hpp"
#include "app/ui/reducer.hpp"
#include "app/ui/state.hpp"
#include "app/window_program/window_layout.hpp"
#include "logic/settings/settings.hpp"

namespace zanur::window_program {

// The toolkit settings of the window.
struct WindowSettings {
    ui::WindowSize size = ui::normal_window_size;
    std::vector<std::string> fonts{"IBM Plex Sans Arabic", "Noto Sans", "Noto Sans Arabic"};
    float default_text_size = 16;
    bool antialiasing = true;
    bool operator==(const WindowSettings&) const = default;
};

// An installation's cancel flag, shared with its thread: 0 running, 1 cancel requested,
// 2 committed (the new executable is being written: too late to cancel).
using InstallCancelFlag = std::shared_ptr<std::atomic<std::uint8_t>>;

// The self-update service as the window uses it; empty members do nothing.
struct UpdateHooks {
    // Blocking check, run on a thread of its own: the offer, or none when there is nothing newer.
    std::function<std::optional<ui::UpdateOffer>()> check;
    std::function<void()> reset_status;
    // Starts installing the offer on a thread of its own, which hands its progress and its end
    // (UpdateProgress, then one UpdateFinished) to `deliver`; returns the cancel flag.
    std::function<InstallCancelFlag(const ui::UpdateOffer& offer, std::function<void(ui::UiMessage)> deliver)> install;
};

struct WindowBootConfig {
    app::BootOptions options;
    WindowSettings window;
    UpdateHooks updates;
    // Installs the service (blocking, on a thread of its own): true on success.
    std::function<bool()> service_setup;
};

// Where the normal window stood before it was docked; shared with the window task.
struct SavedPlacement {
    std::mutex lock;
    std::optional<ScreenPoint> position;
};

// What the window program asks of the toolkit. Called on the main thread.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual void drag() = 0;
    virtual void minimise() = 0;
    virtual void close() = 0;
    // A minimised window comes back in sight, raised, while the keyboard stays with the program
    // the person is typing in; a window that is not minimised is left as it is.
    virtual void restore_if_minimised() = 0;
    virtual void write_clipboard(const std::string& text) = 0;
    virtual void exit_loop() = 0;
    virtual void place(const PlacementRequest& request, const std::shared_ptr<SavedPlacement>& saved) = 0;
    // Queues a message for the main loop (main thread only).
    virtual void post(ui::UiMessage message) = 0;
    // Runs `work` on a short-lived thread of its own; the message it returns comes back through
    // the main loop, unless the window has closed by then.
    virtual void spawn(std::function<ui::UiMessage()> work) = 0;
    // A sender that any thread may call to hand messages to the main loop; what it sends after
    // the window has closed is dropped.
    virtual std::function<void(ui::UiMessage)> thread_sender() = 0;
};

struct UpdateInstallHandle {
    InstallCancelFlag cancel;
};

struct WindowState {
    std::optional<UpdateInstallHandle> update_install;
    ui::UiState ui;
    settings::Settings settings;
    std::unique_ptr<app::AppDriver> app;
    std::shared_ptr<SavedPlacement> saved_placement = std::make_shared<SavedPlacement>();
    ui::WindowSize last_window_size = ui::normal_window_size;
    bool update_checks_enabled = true;
    ui::WindowLayout last_layout = ui::WindowLayout::Normal;
    WindowBootConfig boot;
};

// How the application object is made: the real one in the program, a fake in tests.
using AppFactory = std::function<std::unique_ptr<app::AppDriver>(settings::StoreHandle)>;

struct BootEnvironment {
    AppFactory make_app;
    std::function<ui::Instant()> now;
    std::function<app::Language()> system_language;
    ClockHandle clock;
};

settings::Settings settings_accessor(const settings::StoreHandle& store, ClockHandle clock);

// Builds the state; the initial tasks (the colour scheme, the update check) are the caller's
// first calls of `start_tasks`.
WindowState boot_app(WindowBootConfig config, const BootEnvironment& env);
void start_tasks(WindowState& state, WindowOps& ops, bool system_dark);

void gui_update(WindowState& state, ui::UiMessage message, WindowOps& ops);

inline constexpr std::chrono::milliseconds tick_period{250};
inline constexpr std::chrono::hours update_check_period{6};

// The window title the boot configuration carries.
std::string title_of(const WindowState& state);
WindowSettings clone_window_settings(const WindowState& state);

}  // namespace zanur::window_program
