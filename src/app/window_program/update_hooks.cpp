#include "app/window_program/update_hooks.hpp"

#include <thread>
#include <utility>

#include "app/update_check/check.hpp"
#include "app/update_check/install.hpp"

namespace zanur::window_program {

ui::UiMessage window_message(const update_check::InstallMessage& message) {
    using Kind = update_check::InstallOutcome::Kind;
    if (const auto* p = std::get_if<update_check::Progress>(&message)) return ui::msg::UpdateProgress{p->percent};
    const auto& outcome = std::get<update_check::Finished>(message).outcome;
    switch (outcome.kind) {
        case Kind::Installed: return ui::msg::UpdateFinished{std::nullopt, false};
        case Kind::NotWritable: return ui::msg::UpdateFinished{std::nullopt, true};
        case Kind::Failed: break;
    }
    return ui::msg::UpdateFinished{outcome.text, false};
}

UpdateHooks update_hooks(update_check::UpdateSource source, std::optional<std::filesystem::path> executable) {
    UpdateHooks hooks;
    hooks.check = [source]() -> std::optional<ui::UpdateOffer> {
        update_check::CheckSettings settings;
        settings.source = source;
        return update_check::check_for_update(settings, update_check::stderr_line);
    };
    hooks.reset_status = [] { update_check::discard_kept_download(); };
    hooks.install = [source, executable](const ui::UpdateOffer& offer, std::function<void(ui::UiMessage)> deliver) {
        update_check::InstallJob job;
        job.offer = offer;
        job.executable = executable;
        job.cancel = std::make_shared<std::atomic<std::uint8_t>>(update_check::install_running);
        job.source = source;
        job.send = [deliver = std::move(deliver)](update_check::InstallMessage m) { deliver(window_message(m)); };
        InstallCancelFlag cancel = job.cancel;
        std::thread([job = std::move(job)]() mutable { update_check::install_update(std::move(job)); }).detach();
        return cancel;
    };
    return hooks;
}

}  // namespace zanur::window_program
