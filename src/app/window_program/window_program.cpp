#include "app/window_program/window_program.hpp"

#include <utility>

#include "app/gui/effect_runner.hpp"
#include "app/language.hpp"

namespace zanur::window_program {

namespace {

// Writes whose failure the window ignores: the in-memory change stands.
void write_locale(settings::Settings& s, std::string_view value) {
    if (s.store) (void)s.store->set("locale", value);
}

void start_update_check(WindowState& state, WindowOps& ops) {
    const auto check = state.boot.updates.check;
    if (!check) return;
    ops.spawn([check]() -> ui::UiMessage { return ui::msg::UpdateCheckFinished{check()}; });
}

bool settings_step(WindowState& state, ui::UiMessage& message, WindowOps& ops) {
    if (std::holds_alternative<ui::msg::UpdateFinished>(message)) state.update_install.reset();
    if (std::holds_alternative<ui::msg::DismissUpdate>(message)) {
        state.update_checks_enabled = false;
        if (state.boot.updates.reset_status) state.boot.updates.reset_status();
    }
    if (const auto* m = std::get_if<ui::msg::SetLanguage>(&message); m && m->language < app::language_codes.size()) {
        write_locale(state.settings, app::language_codes[m->language]);
    }
    if (std::holds_alternative<ui::msg::UseSystemLanguage>(message)) write_locale(state.settings, "system");
    if (const auto* m = std::get_if<ui::msg::SetTheme>(&message)) (void)settings::set_theme_mode(state.settings, m->theme);
    if (const auto* m = std::get_if<ui::msg::SetMaskCopied>(&message)) {
        (void)settings::set_mask_copied_password(state.settings, m->mask);
    }
    if (std::holds_alternative<ui::msg::CheckForUpdates>(message)) {
        if (std::holds_alternative<ui::update::Idle>(state.ui.update_state) && state.update_checks_enabled) {
            start_update_check(state, ops);
        }
        return false;
    }
    return true;
}

}  // namespace

settings::Settings settings_accessor(const settings::StoreHandle& store, ClockHandle clock) {
    return settings::load(store, std::move(clock));
}

WindowState boot_app(WindowBootConfig config, const BootEnvironment& env) {
    const app::BootOptions& o = config.options;
    settings::Settings settings = settings_accessor(o.settings_store, env.clock);
    const app::Language system_language = env.system_language();
    app::Language language = o.language_choice;
    bool follows_system = false;
    if (language == app::no_language) {
        language = o.settings_store ? app::language_from_settings(*o.settings_store) : app::no_language;
        follows_system = language == app::no_language;
        if (language == app::no_language) language = system_language;
    }
    const auto theme = o.theme_choice != app::no_theme ? static_cast<settings::ThemeMode>(o.theme_choice) : settings.theme_mode;

    WindowState state;
    state.app = env.make_app(o.settings_store);
    state.ui = ui::new_ui_state(language, theme, env.now(), system_language);
    state.ui.language_follows_system = follows_system;
    state.ui.mask_copied = settings.mask_copied_password;
    state.ui.service_state = o.service_offer ? ui::ServiceState::Offered : ui::ServiceState::NotOffered;
    state.ui.custom_title_bar = true;
    state.settings = std::move(settings);
    state.update_checks_enabled = o.update_check;
    state.boot = std::move(config);
    return state;
}

void start_tasks(WindowState& state, WindowOps& ops, bool system_dark) {
    ops.post(ui::msg::SystemThemeChanged{system_dark});
    if (state.update_checks_enabled) start_update_check(state, ops);
}

void gui_update(WindowState& state, ui::UiMessage message, WindowOps& ops) {
    if (!settings_step(state, message, ops)) return;
    const bool tick = std::holds_alternative<ui::msg::Tick>(message);
    ui::Effects effects = ui::apply_event(state.ui, std::move(message));
    if (tick && state.app) {
        for (app::UiEffect& update : state.app->pump()) {
            ui::Effects more = ui::apply_event(state.ui, ui::msg::Backend{std::move(update)});
            std::move(more.begin(), more.end(), std::back_inserter(effects));
        }
    }
    for (ui::UiEffect& effect : effects) gui::run_update_action(state, std::move(effect), ops);

    const ui::WindowLayout layout = ui::window_layout(state.ui);
    const ui::WindowSize size = ui::window_size_for(state.ui);
    // NaN compares unequal, so it counts as a change.
    const bool same_size = size.width == state.last_window_size.width && size.height == state.last_window_size.height;
    if (layout == state.last_layout && same_size) return;
    const PlacementRequest request{state.last_layout, layout, size, layout == ui::WindowLayout::Collapsed ? 0 : 8};
    state.last_layout = layout;
    state.last_window_size = size;
    ops.place(request, state.saved_placement);
}

std::string title_of(const WindowState& state) { return state.boot.options.window_title; }

WindowSettings clone_window_settings(const WindowState& state) { return state.boot.window; }

}  // namespace zanur::window_program
