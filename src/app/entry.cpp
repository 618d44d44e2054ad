#include "app/entry.hpp"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/console/console.hpp"
#include "app/update_check/executable_swap.hpp"
#include "app/usage.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "logic/unicode/unicode.hpp"

extern char** environ;

namespace zanur::app {

std::atomic<std::uint8_t> RESTART_AFTER_UPDATE{0};

namespace {

bool has_arg(std::span<const std::string> args, std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

std::optional<std::string> read_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<std::string> spawn_again(const std::filesystem::path& exe, std::span<const std::string> args) {
    std::vector<std::string> owned;
    owned.push_back(exe.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, owned.front().c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::string(std::strerror(rc));
    return std::nullopt;  // not waited for: the new process outlives this one
}

}  // namespace

bool display_available(const std::function<std::optional<std::string>(const char*)>& env) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const auto v = env(name);
        if (v && !v->empty()) return true;
    }
    return false;
}

WindowResult window_without_display(const BootOptions&) {
    const bool french = app::console_language_from_environment() == app::ConsoleLanguage::French;
    return WindowResult{false, french ? "[zanur] pas d'écran pour la fenêtre (DISPLAY n'est pas défini)."
                                      : "[zanur] no display for the window (DISPLAY is not set)."};
}

EntryHooks system_hooks() {
    EntryHooks h;
    h.run_console = [](std::span<const std::string> args) { return console::run_console(args); };
    h.run_window = window_without_display;
    h.env = read_env;
    h.display_reach = system_display_reach();
    h.executable_path = own_executable;
    h.clean_update_leftovers = [](const std::filesystem::path& exe) {
        update_check::clean_update_leftovers(exe, update_check::system_file_ops());
    };
    h.open_settings_store = open_settings_store;
    h.restart = spawn_again;
    h.restore_previous = [](const std::filesystem::path& exe) -> std::optional<std::string> {
        auto restored = update_check::restore_previous_executable(exe, update_check::system_file_ops());
        if (restored) return std::nullopt;
        return restored.error();
    };
    h.set_diagnostics_language = [](ConsoleLanguage language) {
        log::set_language(language == ConsoleLanguage::French ? log::Language::French : log::Language::English);
    };
    h.write_error = [](std::string_view line) {
        std::string l(line);
        l += '\n';
        std::fwrite(l.data(), 1, l.size(), stderr);
        std::fflush(stderr);
    };
    return h;
}

int gui_main(std::span<const std::string> args, const EntryHooks& hooks) {
    if (!args.empty() && args.front() == "--service") return hooks.checks.dispatch_cli(args.subspan(1));
    // The host's own diagnostic lines speak the console's language.
    const ConsoleLanguage language = app::console_language_from_environment();
    hooks.set_diagnostics_language(language);
    if (has_arg(args, "cli") || has_arg(args, "--console")) return hooks.run_console(args);
    // Without a display there is no window to show: console mode, as its usage text says.
    if (!display_available(hooks.env)) {
        hooks.write_error(language == ConsoleLanguage::French
                              ? "[zanur] pas d'écran pour la fenêtre (DISPLAY n'est pas défini) : mode console."
                              : "[zanur] no display for the window (DISPLAY is not set): console mode.");
        return hooks.run_console(args);
    }
    // A display that is named but cannot be opened (a DISPLAY left from a closed session) would
    // end the process inside the toolkit: console mode instead, saying which display failed.
    if (auto failure = window_display_failure(hooks.env, hooks.display_reach, language)) {
        hooks.write_error(*failure);
        return hooks.run_console(args);
    }

    const bool skip_probe =
        has_arg(args, "--demo") || has_arg(args, "--no-service") || hooks.env("ZANUR_NO_SERVICE").has_value();
    if (!skip_probe && hooks.checks.probe_installed_service() == app::probe_installed_running) return 0;

    const auto exe = hooks.executable_path();
    if (exe) std::thread([clean = hooks.clean_update_leftovers, path = *exe] { clean(path); }).detach();

    BootOptions boot;
    boot.executable_path = exe;
    if (!args.empty()) {
        boot.language_choice = language_from_args(args);
        boot.theme_choice = theme_from_args(args);
    }
    boot.settings_store = hooks.open_settings_store();
    boot.service_offer = !skip_probe && hooks.checks.probe_installed_service() == app::probe_no_service;
    boot.update_check = update_check_enabled(args, hooks.env("ZANUR_NO_UPDATE_CHECK"));

    const WindowResult window = hooks.run_window(boot);
    const int result = window.ok ? 0 : 1;
    if (!window.ok) hooks.write_error(window.error);

    if (RESTART_AFTER_UPDATE.load() == 0) return result;
    if (hooks.checks.is_local_system()) return 75;  // the service supervisor starts the new executable
    if (exe) {
        if (auto failure = hooks.restart(*exe, args)) {
            hooks.write_error(std::string(log::in_language("[zanur] mise à jour : relance impossible : ",
                                                           "[zanur] update: cannot restart: ")) +
                              *failure);
            if (auto message = hooks.restore_previous(*exe))
                hooks.write_error(std::string(log::in_language("[zanur] mise à jour : ", "[zanur] update: ")) + *message);
        }
    }
    return result;
}

settings::StoreHandle open_settings_store() {
    auto opened = settings::open_store();
    if (opened) return opened.value();
    const settings::StoreError error(opened.error());
    std::string line(log::in_language("réglages non conservés : ", "settings not kept: "));
    line += display_text(error);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    return std::make_shared<settings::MemorySettingsStore>();
}


bool update_check_enabled(std::span<const std::string> args, const std::optional<std::string>& no_update_check) {
    if (no_update_check && unicode::valid_utf8(*no_update_check) == *no_update_check) {
        std::u32string v = unicode::decode_lossy(*no_update_check);
        std::size_t b = 0, e = v.size();
        while (b < e && text::is_white_space(v[b])) ++b;
        while (e > b && text::is_white_space(v[e - 1])) --e;
        if (v.substr(b, e - b) == U"1") return false;
    }
    return std::find(args.begin(), args.end(), "--demo") == args.end();
}

}  // namespace zanur::app
