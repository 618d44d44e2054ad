#include "app/ui/kit/press_at_rest.hpp"

#include <cmath>

namespace zanur::ui::kit {

void PressAtRest::pointer_at(const std::optional<UiMessage>& under, const PointerAt& at) {
    if (on_screen_ && *on_screen_ == at.on_screen) {
        changed(under, at);
        return;
    }
    on_screen_ = at.on_screen;
    if (came_ && away(at.on_screen)) came_.reset();
    under_ = under;
}

void PressAtRest::changed(const std::optional<UiMessage>& under, const PointerAt& at) {
    on_screen_ = at.on_screen;
    if (came_ && away(at.on_screen)) came_.reset();
    if (under && under != under_) came_ = Came{*under, at.on_screen, at.when};
    under_ = under;
}

void PressAtRest::scrolled(const std::optional<UiMessage>& under) {
    if (under != under_) came_.reset();
    under_ = under;
}

bool PressAtRest::lets(const std::optional<UiMessage>& sends, const PointerAt& at) {
    if (!came_ || !sends || *sends != came_->sends || away(at.on_screen)) return true;
    if (at.when - came_->since >= rule_.seen_after) {
        came_.reset();
        return true;
    }
    came_->since = at.when;
    return false;
}

bool PressAtRest::away(Point on_screen) const {
    return std::abs(on_screen.x - came_->on_screen.x) > rule_.distance ||
           std::abs(on_screen.y - came_->on_screen.y) > rule_.distance;
}

}  // namespace zanur::ui::kit
