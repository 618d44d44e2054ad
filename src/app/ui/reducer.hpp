// The reducer: applies one UiMessage to the UiState and returns what the window program must
// do about it. It reads no clock and no environment: time enters only with Tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/effect.hpp"
#include "app/ui/message.hpp"
#include "app/ui/state.hpp"

namespace zanur::ui {

using Effects = std::vector<UiEffect>;

// The effects in the order the message's steps produce them. A message whose guard does not
// hold changes nothing and produces nothing.
Effects apply_event(UiState& state, UiMessage message);

// The Backend part of `apply_event`.
void apply_backend_update(UiState& state, BackendUpdate update, Effects& effects);

// Whole seconds, rounded up, before the pending request may be accepted; 0 without one.
std::uint64_t accept_countdown(const UiState& state);

struct ResumeOffer {
    std::string label;
    std::uint64_t seconds_left = 0;
    bool operator==(const ResumeOffer&) const = default;
};

// The resumable session the home screen's banner offers: the one with the most time left.
std::optional<ResumeOffer> resume_offer(const UiState& state);

// Opens the chat of the running session (sending a read receipt when a message came in).
void open_chat(ActiveSession& session, Effects& effects);

}  // namespace zanur::ui
