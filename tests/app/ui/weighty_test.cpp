// Which controls a stray press must never reach, known by the message each sends: what lets a
// technician in, gives control, allows what a technician asks, turns a permission on, removes a
// technician or ends the session; and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/ui/weighty.hpp"

namespace zanur::test {
namespace {

using namespace ui;

// Every kind of message, as its default value.
template <std::size_t... I>
std::vector<UiMessage> every_kind(std::index_sequence<I...>) {
    return {UiMessage{std::in_place_index<I>}...};
}

TEST(Weighty, TheControlsWhosePressNeedsThePointerMoved) {
    struct Case {
        UiMessage sends;
        bool weighty;
        const char* what;
    };
    const access::Permission files = access::Permission::Files;
    const Case cases[] = {
        {msg::AcceptRequest{}, true, "the request's Accept"},
        {msg::AcceptViewOnly{}, true, "the request's View only"},
        {msg::AnswerJoin{true}, true, "a join card's View and control"},
        {msg::AnswerJoin{false}, true, "a join card's View only"},
        {msg::GrantControl{"2"}, true, "Hand over control, on a card or a row"},
        {msg::AllowRecording{}, true, "a recording allowed"},
        {msg::TogglePermission{files}, true, "a request's permission box"},
        {msg::ToggleSessionPermission{files}, true, "a session's permission switch"},
        {msg::ToggleDefaultPermission{true, files}, true, "a default permission turned on"},
        {msg::ToggleDefaultPermission{false, files}, false, "a default permission turned off"},
        {msg::SetAllowExec{true}, true, "running commands allowed"},
        {msg::SetAllowExec{false}, false, "running commands refused"},
        {msg::SetRequireApproval{false}, true, "technicians let in without asking"},
        {msg::SetRequireApproval{true}, false, "every technician asked for"},
        {msg::KickParticipant{"2"}, true, "Remove"},
        {msg::StopSession{}, true, "Stop"},
        {msg::CloseWindow{}, true, "the title bar's close, which ends the session"},
        {msg::RejectRequest{}, false, "the request's Decline"},
        {msg::RefuseJoin{}, false, "a join card's Decline"},
        {msg::DenyControlRequest{"2"}, false, "a control request's Decline"},
        {msg::DenyRecording{}, false, "a recording refused"},
        {msg::ReclaimControl{}, false, "Take back control"},
        {msg::ToggleLocalControl{}, false, "take or give back control from the screen's icon"},
        {msg::TogglePause{}, false, "Pause"},
        {msg::ToggleChat{}, false, "the chat's button"},
        {msg::ShowParticipants{}, false, "the participants line"},
        {msg::ShowAsking{AskingCard::Join}, false, "a card's line"},
        {msg::ToggleDockCollapsed{}, false, "the dock's fold"},
        {msg::MinimizeWindow{}, false, "the title bar's minimise"},
    };
    std::vector<std::size_t> listed;
    for (const Case& c : cases) {
        EXPECT_EQ(weighty(c.sends), c.weighty) << c.what;
        if (c.weighty) listed.push_back(c.sends.index());
    }
    // Every kind not listed as weighty is not, whatever it carries by default.
    for (const UiMessage& m : every_kind(std::make_index_sequence<std::variant_size_v<UiMessage>>{})) {
        if (std::find(listed.begin(), listed.end(), m.index()) != listed.end()) continue;
        EXPECT_FALSE(weighty(m)) << "message " << m.index();
    }
}

}  // namespace
}  // namespace zanur::test
