#include "app/gui/effect_runner.hpp"

#include <utility>

namespace zanur::gui {

namespace {

// Stands in for the application object once it has been dropped for a restart.
class InertApp final : public app::AppDriver {
public:
    void update(app::AppCommand) override {}
    std::vector<app::UiEffect> pump() override { return {}; }
};

}  // namespace

void run_update_action(main::WindowState& state, ui::UiEffect effect, main::WindowOps& ops) {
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
                ops.focus();
            } else if constexpr (std::is_same_v<E, ui::effect::SetupService>) {
                const auto setup = state.boot.service_setup;
                ops.spawn([setup]() -> ui::UiMessage { return ui::msg::ServiceSetupFinished{setup && setup()}; });
            } else if constexpr (std::is_same_v<E, ui::effect::ExitApp>) {
                ops.exit_loop();
            } else if constexpr (std::is_same_v<E, ui::effect::InstallUpdate>) {
                // This build has no installer: the banner reports the failure and offers the page.
                auto cancel = std::make_shared<std::atomic<bool>>(false);
                state.update_install = main::UpdateInstallHandle{cancel};
                ops.post(ui::msg::UpdateFinished{std::string("installation automatique indisponible"), false});
            } else if constexpr (std::is_same_v<E, ui::effect::CancelUpdateDownload>) {
                if (state.update_install) state.update_install->cancel->store(true);
                state.update_install.reset();
            } else {
                static_assert(std::is_same_v<E, ui::effect::RestartAfterUpdate>);
                state.app = std::make_unique<InertApp>();
                main::RESTART_AFTER_UPDATE.store(1);
                ops.exit_loop();
            }
        },
        effect);
}

}  // namespace zanur::gui
