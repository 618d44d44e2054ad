#include "app/gui/effect_runner.hpp"

#include <utility>

#include "app/update_check/install.hpp"
#include "app/update_check/restart.hpp"

namespace zanur::gui {

namespace {

void install_update(window_program::WindowState& state, const ui::UpdateOffer& offer, window_program::WindowOps& ops) {
    if (!state.boot.updates.install) {
        // A window without an installer: the banner reports the failure and offers the page.
        state.update_install = window_program::UpdateInstallHandle{std::make_shared<std::atomic<std::uint8_t>>(update_check::install_running)};
        ops.post(ui::msg::UpdateFinished{std::string("installation automatique indisponible"), false});
        return;
    }
    state.update_install = window_program::UpdateInstallHandle{state.boot.updates.install(offer, ops.thread_sender())};
}

// A cancel wins only while the installer has not committed; a committed one runs to its end
// and stays the window's current installation.
void cancel_install(window_program::WindowState& state) {
    if (!state.update_install) return;
    std::uint8_t expected = update_check::install_running;
    if (state.update_install->cancel->compare_exchange_strong(expected, update_check::install_cancel_requested)) {
        state.update_install.reset();
    }
}

}  // namespace

void run_update_action(window_program::WindowState& state, ui::UiEffect effect, window_program::WindowOps& ops) {
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ui::effect::App>) {
                if (state.app) state.app->update(std::move(e.command));
            } else if constexpr (std::is_same_v<E, ui::effect::WriteClipboard>) {
                ops.write_clipboard(e.text);
            } else if constexpr (std::is_same_v<E, ui::effect::DragWindow>) {
                ops.drag();
            } else if constexpr (std::is_same_v<E, ui::effect::MinimizeWindow>) {
                ops.minimise();
            } else if constexpr (std::is_same_v<E, ui::effect::CloseWindow>) {
                ops.close();
            } else if constexpr (std::is_same_v<E, ui::effect::FocusWindow>) {
                ops.restore_if_minimised();
            } else if constexpr (std::is_same_v<E, ui::effect::SetupService>) {
                const auto setup = state.boot.service_setup;
                ops.spawn([setup]() -> ui::UiMessage { return ui::msg::ServiceSetupFinished{setup && setup()}; });
            } else if constexpr (std::is_same_v<E, ui::effect::ExitApp>) {
                ops.exit_loop();
            } else if constexpr (std::is_same_v<E, ui::effect::InstallUpdate>) {
                install_update(state, e.offer, ops);
            } else if constexpr (std::is_same_v<E, ui::effect::CancelUpdateDownload>) {
                cancel_install(state);
            } else {
                static_assert(std::is_same_v<E, ui::effect::RestartAfterUpdate>);
                update_check::confirm_restart(state.app);
                ops.exit_loop();
            }
        },
        effect);
}

}  // namespace zanur::gui
