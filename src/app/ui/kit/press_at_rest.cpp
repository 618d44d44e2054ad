#include "app/ui/kit/press_at_rest.hpp"

#include <cmath>

#include "app/ui/weighty.hpp"

namespace zanur::ui::kit {

void PressAtRest::pointer_at(const Under& under, const PointerAt& at) {
    if (on_screen_ && *on_screen_ == at.on_screen) {
        changed(under, at);
        return;
    }
    on_screen_ = at.on_screen;
    if (came_ && away(at.on_screen)) came_.reset();
    under_ = under.sends;
}

void PressAtRest::changed(const Under& under, const PointerAt& at) {
    on_screen_ = at.on_screen;
    if (came_ && away(at.on_screen)) came_.reset();
    // A control counting down is watched as it counts: it opens as no newcomer.
    if (under.sends && under.sends != under_ && !under.counting_down)
        came_ = Came{*under.sends, at.on_screen, at.when};
    under_ = under.sends;
}

void PressAtRest::scrolled(const Under& under) {
    if (under.sends != under_) came_.reset();
    under_ = under.sends;
}

bool PressAtRest::lets(const std::optional<UiMessage>& sends, const PointerAt& at) {
    if (!came_ || !sends || *sends != came_->sends || away(at.on_screen)) return true;
    if (holds_at(at.when)) return false;
    came_.reset();
    return true;
}

std::optional<UiMessage> PressAtRest::held(std::chrono::milliseconds now) const {
    if (!came_ || under_ != came_->sends || !holds_at(now)) return std::nullopt;
    return came_->sends;
}

std::optional<std::chrono::milliseconds> PressAtRest::held_until() const {
    if (!came_ || ui::weighty(came_->sends) || under_ != came_->sends) return std::nullopt;
    return came_->since + rule_.seen_after;
}

bool PressAtRest::holds_at(std::chrono::milliseconds when) const {
    return ui::weighty(came_->sends) || when - came_->since < rule_.seen_after;
}

bool PressAtRest::away(Point on_screen) const {
    return std::abs(on_screen.x - came_->on_screen.x) > rule_.distance ||
           std::abs(on_screen.y - came_->on_screen.y) > rule_.distance;
}

}  // namespace zanur::ui::kit
