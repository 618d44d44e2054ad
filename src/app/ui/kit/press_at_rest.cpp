#include "app/ui/kit/press_at_rest.hpp"

#include <cmath>
#include <utility>

namespace zanur::ui::kit {

void PressAtRest::acted(UiMessage sent, const PointerAt& at) { acted_ = Acted{std::move(sent), at.on_screen, at.when}; }

void PressAtRest::moved(Point on_screen) {
    if (acted_ && away(on_screen)) acted_.reset();
}

bool PressAtRest::lets(const std::optional<UiMessage>& sends, const PointerAt& at) const {
    if (!acted_ || away(at.on_screen)) return true;
    // A clock that went back (the event clock wraps) ends the wait as well as one that ran on.
    const auto since = at.when - acted_->when;
    if (since < std::chrono::milliseconds{0} || since >= double_click_.interval) return true;
    return sends && *sends == acted_->sent;
}

bool PressAtRest::away(Point on_screen) const {
    return std::abs(on_screen.x - acted_->on_screen.x) > double_click_.distance ||
           std::abs(on_screen.y - acted_->on_screen.y) > double_click_.distance;
}

}  // namespace zanur::ui::kit
