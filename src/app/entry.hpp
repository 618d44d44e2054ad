// Program entry and mode dispatch: the service command line, console mode (asked for, or
// without a display), the service probe, the clean-up of an earlier update, the window's
// start-up record and the restart after an update. Everything it touches outside is a hook, so
// that tests drive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/display_probe.hpp"
#include "app/language.hpp"
#include "app/service_checks.hpp"
#include "logic/settings/settings_store.hpp"

namespace zanur::app {

// Set when the user confirmed a restart after an installed update; read once after the
// window has closed.
extern std::atomic<std::uint8_t> RESTART_AFTER_UPDATE;

inline constexpr std::string_view window_title = "Zanur Support";

// What the entry hands to the window's boot.
struct BootOptions {
    std::optional<std::filesystem::path> executable_path;
    settings::StoreHandle settings_store;
    bool update_check = true;
    std::uint8_t theme_choice = no_theme;
    bool service_offer = false;
    Language language_choice = no_language;
    std::string window_title{app::window_title};
};

// The window's outcome: success, or the window layer's failure text.
struct WindowResult {
    bool ok = true;
    std::string error;
};

struct EntryHooks {
    app::SystemChecks checks = app::system_checks();
    std::function<int(std::span<const std::string>)> run_console;
    std::function<WindowResult(const BootOptions&)> run_window;
    // Reads an environment variable (none when absent).
    std::function<std::optional<std::string>(const char*)> env;
    DisplayReach display_reach;
    std::function<std::optional<std::filesystem::path>()> executable_path;
    // Runs on a detached thread.
    std::function<void(const std::filesystem::path&)> clean_update_leftovers;
    std::function<settings::StoreHandle()> open_settings_store;
    // Starts the executable again with the same arguments without waiting; the error text
    // when that fails.
    std::function<std::optional<std::string>(const std::filesystem::path&, std::span<const std::string>)> restart;
    // Puts the previous executable back; a message to show, or none.
    std::function<std::optional<std::string>(const std::filesystem::path&)> restore_previous;
    // Where the failure lines go.
    std::function<void(std::string_view)> write_error;
    // Sets the language of the process's diagnostic lines on standard error.
    std::function<void(ConsoleLanguage)> set_diagnostics_language;
};

// Whether the environment names a display for the window (X11, Wayland or a Qt platform).
bool display_available(const std::function<std::optional<std::string>(const char*)>& env);

// The window's failure when it finds no display (the entry starts console mode before that).
WindowResult window_without_display(const BootOptions& options);

// The hooks of the real program (the window itself is the toolkit's: the program entry sets it).
EntryHooks system_hooks();

// The whole entry over the arguments without the program path; returns the exit code.
int gui_main(std::span<const std::string> args, const EntryHooks& hooks);

// Opens settings.json; when that fails, says so on standard error and keeps the settings in
// memory for this run.
settings::StoreHandle open_settings_store();


// Off when ZANUR_NO_UPDATE_CHECK is "1" give or take white space, or when "--demo" is given.
bool update_check_enabled(std::span<const std::string> args, const std::optional<std::string>& no_update_check);

}  // namespace zanur::app
