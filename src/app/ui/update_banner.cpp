#include <algorithm>
#include <utility>

#include "app/ui/reducer_steps.hpp"

namespace zanur::ui {

namespace {

// The offer a state holds for InstallUpdate: Available and Failed keep one.
const UpdateOffer* installable_offer(const UiUpdateState& st) {
    if (auto* a = std::get_if<update::Available>(&st)) return &a->offer;
    if (auto* f = std::get_if<update::Failed>(&st)) return &f->offer;
    return nullptr;
}

}  // namespace

void apply_update_message(UiState& s, msg::UpdateCheckFinished& m, Effects&) {
    if (m.offer && std::holds_alternative<update::Idle>(s.update_state))
        s.update_state = update::Available{std::move(*m.offer)};
}

void apply_update_message(UiState& s, msg::InstallUpdate&, Effects& effects) {
    const UpdateOffer* offer = installable_offer(s.update_state);
    if (!offer) return;
    UpdateOffer o = *offer;
    if (s.can_install_update && o.asset) {
        s.update_state = update::Downloading{o, 0};
        effects.push_back(effect::InstallUpdate{std::move(o)});
    } else {
        // Not installable in place: the download page does it by hand.
        s.update_state = update::Idle{};
        push_command(effects, app::cmd::OpenUrl{std::move(o.page)});
    }
}

void apply_update_message(UiState& s, msg::DismissUpdate&, Effects&) {
    const auto& st = s.update_state;
    if (std::holds_alternative<update::Available>(st) || std::holds_alternative<update::Manual>(st) ||
        std::holds_alternative<update::Failed>(st))
        s.update_state = update::Idle{};
}

void apply_update_message(UiState& s, msg::CancelUpdate&, Effects& effects) {
    auto* downloading = std::get_if<update::Downloading>(&s.update_state);
    if (!downloading) return;
    s.update_state = update::Available{std::move(downloading->offer)};
    effects.emplace_back(std::in_place_type<effect::CancelUpdateDownload>);
}

void apply_update_message(UiState& s, msg::UpdateProgress& m, Effects&) {
    if (auto* downloading = std::get_if<update::Downloading>(&s.update_state))
        downloading->percent = std::min<std::uint8_t>(m.percent, 100);
}

void apply_update_message(UiState& s, msg::UpdateFinished& m, Effects& effects) {
    auto& st = s.update_state;
    auto* downloading = std::get_if<update::Downloading>(&st);
    if (m.error) {
        if (downloading) st = update::Failed{std::move(downloading->offer), std::move(*m.error)};
    } else if (m.manual) {
        if (!downloading) return;
        std::string page = std::move(downloading->offer.page);
        st = update::Manual{};
        push_command(effects, app::cmd::OpenUrl{std::move(page)});
    } else if (downloading || std::holds_alternative<update::Available>(st)) {
        st = update::Ready{};
    }
}

}  // namespace zanur::ui
