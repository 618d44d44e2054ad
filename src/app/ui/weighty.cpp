#include "app/ui/weighty.hpp"

#include <type_traits>

namespace zanur::ui {

namespace {

template <typename M, typename... Kinds>
constexpr bool one_of = (std::is_same_v<M, Kinds> || ...);

}  // namespace

bool weighty(const UiMessage& sends) {
    return std::visit(
        [](const auto& m) -> bool {
            using M = std::decay_t<decltype(m)>;
            // Lets a technician in: the request's answers that accept, a join card's that admit.
            if constexpr (one_of<M, msg::AcceptRequest, msg::AcceptViewOnly, msg::AnswerJoin>) return true;
            // Gives control (a card's or a row's Hand over control) or allows a recording.
            else if constexpr (one_of<M, msg::GrantControl, msg::AllowRecording>) return true;
            // A permission switch of the request or of the session: its message does not say which
            // way it turns, and one way turns the permission on.
            else if constexpr (one_of<M, msg::TogglePermission, msg::ToggleSessionPermission>) return true;
            // The settings' defaults: a permission turned on, running commands allowed, or
            // technicians let in without being asked.
            else if constexpr (std::is_same_v<M, msg::ToggleDefaultPermission>) return m.on;
            else if constexpr (std::is_same_v<M, msg::SetAllowExec>) return m.allow;
            else if constexpr (std::is_same_v<M, msg::SetRequireApproval>) return !m.require;
            // Removes a technician, or ends the session: Stop, and the title bar's close, which
            // ends it for every technician.
            else if constexpr (one_of<M, msg::KickParticipant, msg::StopSession, msg::CloseWindow>) return true;
            else return false;
        },
        sends);
}

}  // namespace zanur::ui
