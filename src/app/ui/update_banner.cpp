#include <algorithm>
#include <utility>

#include "app/ui/reducer.hpp"
#include "app/ui/reducer_steps.hpp"
#include "common/overloaded.hpp"

namespace zanur::ui {

namespace {

// The offer a state holds for InstallUpdate: Available and Failed keep one.
const UpdateOffer* installable_offer(const UiUpdateState& st) {
    if (auto* a = std::get_if<update::Available>(&st)) return &a->offer;
    if (auto* f = std::get_if<update::Failed>(&st)) return &f->offer;
    return nullptr;
}

}  // namespace

void apply_update_message(UiState& s, UiMessage& message, Effects& effects) {
    auto& st = s.update_state;
    auto* downloading = std::get_if<update::Downloading>(&st);
    std::visit(
        Overloaded{
            [&](msg::UpdateCheckFinished& m) {
                if (m.offer && std::holds_alternative<update::Idle>(st)) st = update::Available{std::move(*m.offer)};
            },
            [&](msg::InstallUpdate&) {
                const UpdateOffer* offer = installable_offer(st);
                if (!offer) return;
                UpdateOffer o = *offer;
                if (s.can_install_update && o.asset) {
                    st = update::Downloading{o, 0};
                    effects.push_back(effect::InstallUpdate{std::move(o)});
                } else {
                    // Not installable in place: the download page does it by hand.
                    st = update::Idle{};
                    push_command(effects, app::cmd::OpenUrl{std::move(o.page_url)});
                }
            },
            [&](msg::DismissUpdate&) {
                if (std::holds_alternative<update::Available>(st) || std::holds_alternative<update::Manual>(st) ||
                    std::holds_alternative<update::Failed>(st))
                    st = update::Idle{};
            },
            [&](msg::CancelUpdate&) {
                if (!downloading) return;
                st = update::Available{std::move(downloading->offer)};
                effects.emplace_back(std::in_place_type<effect::CancelUpdateDownload>);
            },
            [&](msg::UpdateProgress& m) {
                if (downloading) downloading->percent = std::min<std::uint8_t>(m.percent, 100);
            },
            [&](msg::UpdateFinished& m) {
                if (m.error) {
                    if (downloading) st = update::Failed{std::move(downloading->offer), std::move(*m.error)};
                } else if (m.manual) {
                    if (!downloading) return;
                    std::string page = std::move(downloading->offer.page_url);
                    st = update::Manual{};
                    push_command(effects, app::cmd::OpenUrl{std::move(page)});
                } else if (downloading || std::holds_alternative<update::Available>(st)) {
                    st = update::Ready{};
                }
            },
            [](auto&) {},
        },
        message);
}

}  // namespace zanur::ui
