#include <gtest/gtest.h>

#include "app/ui/fixtures.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;

TEST(UiSession, ASessionStartsDockedAndExpanded) {
    UiState s = fresh();
    backend(s, request(0ms));
    backend(s, app::fx::JoinRequest{});
    tick(s, 2s);
    backend(s, app::fx::SessionStarted{"Alice", access::PermissionSet::all(), "c1", "Alice"});
    ASSERT_TRUE(s.session);
    EXPECT_EQ(s.screen, Screen::Session);
    EXPECT_FALSE(s.pending_request);
    EXPECT_FALSE(s.join_request);
    EXPECT_TRUE(s.session->dock_mode);
    EXPECT_FALSE(s.session->dock_collapsed);
    EXPECT_EQ(s.session->privacy, Privacy::Off);
    EXPECT_EQ(s.session->started_at, t0 + 2s);
    EXPECT_EQ(s.session->technician, "Alice");
}

TEST(UiSession, AMessageFromTheTechnicianOpensTheChatAndFocusesTheWindow) {
    UiState s = in_session();
    apply_event(s, msg::ToggleDockCollapsed{});
    ASSERT_TRUE(s.session->dock_collapsed);
    Effects fx = backend(s, chat("t1", false));
    EXPECT_EQ(kinds(fx), (std::vector<std::size_t>{kind_app, kind_focus}));
    EXPECT_EQ(commands(fx), std::vector<std::size_t>{19});
    EXPECT_TRUE(s.session->chat_open);
    EXPECT_FALSE(s.session->dock_collapsed);

    // While open: a receipt and the focus, nothing else.
    EXPECT_EQ(kinds(backend(s, chat("t2", false))), (std::vector<std::size_t>{kind_app, kind_focus}));
    // A status change of a known message replaces it and does nothing more.
    apply_event(s, msg::ToggleChat{});
    EXPECT_TRUE(backend(s, chat("t1", false, chat::Status::Read)).empty());
    EXPECT_FALSE(s.session->chat_open);
    EXPECT_EQ(s.session->chat_messages.size(), 2u);
    EXPECT_EQ(s.session->chat_messages[0].message.status, chat::Status::Read);
    // The local user's own message with the same id is another entry, and opens nothing.
    EXPECT_TRUE(backend(s, chat("t1", true)).empty());
    EXPECT_EQ(s.session->chat_messages.size(), 3u);
}

TEST(UiSession, OpeningTheChatSendsAReceiptOnlyWhenSomethingCameIn) {
    UiState s = in_session();
    backend(s, chat("c1", true));
    EXPECT_TRUE(apply_event(s, msg::ToggleChat{}).empty());
    EXPECT_TRUE(s.session->chat_open);
    EXPECT_TRUE(apply_event(s, msg::ToggleChat{}).empty());
    EXPECT_FALSE(s.session->chat_open);
    s.session->chat_messages.push_back(chat("t1", false));
    EXPECT_EQ(commands(apply_event(s, msg::ToggleChat{})), std::vector<std::size_t>{19});
}

TEST(UiSession, TheDraftSendsTheTypingFlagOnEveryEdit) {
    struct Case {
        const char* draft;
        std::uint8_t typing;
    };
    const Case cases[] = {{"h", 1}, {"  ", 0}, {"\u3000\u00a0\t", 0}, {" x ", 1}, {"", 0}, {"\ufeff", 1}};
    UiState s = in_session();
    for (const auto& c : cases) {
        EXPECT_EQ(only_command<app::cmd::SetTyping>(apply_event(s, msg::ChatDraftChanged{c.draft})).typing, c.typing)
            << c.draft;
        EXPECT_EQ(s.session->chat_draft, c.draft);
    }
}

TEST(UiSession, SendChatTakesTheDraftAsTypedUnlessItIsBlank) {
    UiState s = in_session();
    apply_event(s, msg::ChatDraftChanged{" \u2003 "});
    EXPECT_TRUE(apply_event(s, msg::SendChat{}).empty());
    EXPECT_EQ(s.session->chat_draft, " \u2003 ");
    apply_event(s, msg::ChatDraftChanged{"  hi there "});
    EXPECT_EQ(only_command<app::cmd::SendChat>(apply_event(s, msg::SendChat{})).text, "  hi there ");
    EXPECT_EQ(s.session->chat_draft, "");
}

TEST(UiSession, DockPointerSequences) {
    struct Case {
        std::vector<UiMessage> messages;
        std::vector<std::size_t> effects;
        bool collapsed_after;
    };
    const Case cases[] = {
        {{msg::DockPressed{}, msg::DockReleased{}}, {}, true},                         // a click toggles the tab
        {{msg::DockPressed{}, msg::DockMoved{}}, {kind_drag}, false},                  // a press and a move drags
        {{msg::DockPressed{}, msg::DockMoved{}, msg::DockReleased{}}, {kind_drag}, false},  // the move took the press
        {{msg::DockPressed{}, msg::DockMoved{}, msg::DockMoved{}}, {kind_drag}, false},
        {{msg::DockReleased{}}, {}, false},
        {{msg::DockMoved{}}, {}, false},
        {{msg::DockPressed{}, msg::DockPressed{}, msg::DockReleased{}, msg::DockReleased{}}, {}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        UiState s = in_session();
        Effects all;
        for (const auto& m : cases[i].messages)
            for (auto& e : apply_event(s, m)) all.push_back(std::move(e));
        EXPECT_EQ(kinds(all), cases[i].effects) << "case " << i;
        EXPECT_EQ(s.session->dock_collapsed, cases[i].collapsed_after) << "case " << i;
        EXPECT_FALSE(s.session->dock_pressed) << "case " << i;
    }
}

TEST(UiSession, CollapsingTheDockClosesTheChatAndTogglingTheDockExpandsIt) {
    UiState s = in_session();
    apply_event(s, msg::ToggleChat{});
    apply_event(s, msg::ToggleDockCollapsed{});
    EXPECT_FALSE(s.session->chat_open);
    apply_event(s, msg::ToggleDock{});
    EXPECT_FALSE(s.session->dock_mode);
    EXPECT_FALSE(s.session->dock_collapsed);
}

TEST(UiSession, EventsThatNeedTheUserExpandTheDock) {
    const BackendUpdate updates[] = {
        app::fx::JoinRequest{},          app::fx::ControlRequested{"p", "Bob"}, app::fx::RecordingRequested{"Bob"},
        app::fx::RecordingState{true},   app::fx::PrivacyChanged{std::nullopt, 1, 0},
        app::fx::ScreenPermission{1},    app::fx::ScreenPermission{2},
    };
    for (const auto& u : updates) {
        UiState s = in_session();
        apply_event(s, msg::ToggleDockCollapsed{});
        backend(s, u);
        EXPECT_FALSE(s.session->dock_collapsed) << "update " << u.index();
    }
    for (const BackendUpdate& u : {BackendUpdate{app::fx::RecordingState{false}}, BackendUpdate{app::fx::ScreenPermission{0}},
                                   BackendUpdate{app::fx::PrivacyChanged{std::nullopt, 0, 0}}}) {
        UiState s = in_session();
        apply_event(s, msg::ToggleDockCollapsed{});
        backend(s, u);
        EXPECT_TRUE(s.session->dock_collapsed) << "update " << u.index();
    }
}

TEST(UiSession, PrivacyModes) {
    UiState s = in_session();
    backend(s, app::fx::PrivacyChanged{std::nullopt, 1, 1});
    EXPECT_EQ(s.session->privacy, Privacy::ShieldInputBlocked);
    backend(s, app::fx::PrivacyChanged{std::nullopt, 1, 0});
    EXPECT_EQ(s.session->privacy, Privacy::ShieldInputVisible);
    backend(s, app::fx::PrivacyChanged{std::nullopt, 0, 1});
    EXPECT_EQ(s.session->privacy, Privacy::Off);
}

TEST(UiSession, ControlRequestsLeaveWhenTheAskerLeavesOrControlMoves) {
    using host::core::RosterEntry;
    const std::vector<RosterEntry> both{{"a", "Alice", true}, {"b", "Bob", false}};
    struct Case {
        std::vector<RosterEntry> participants;
        std::optional<std::string> controller;
        bool kept;
    };
    const Case cases[] = {
        {both, "a", true},                          // nothing moved
        {{{"a", "Alice", true}}, "a", false},       // the asker left
        {both, "b", false},                         // control moved
        {both, std::nullopt, false},                // control taken back
    };
    for (const auto& c : cases) {
        UiState s = in_session();
        backend(s, app::fx::Roster{both, "a"});
        backend(s, app::fx::ControlRequested{"b", "Bob"});
        backend(s, app::fx::Roster{c.participants, c.controller});
        EXPECT_EQ(s.session->control_request.has_value(), c.kept);
        EXPECT_EQ(s.session->controller_id, c.controller);
    }
    // From no controller to one.
    UiState s = in_session();
    backend(s, app::fx::Roster{both, std::nullopt});
    backend(s, app::fx::ControlRequested{"b", "Bob"});
    backend(s, app::fx::Roster{both, "a"});
    EXPECT_FALSE(s.session->control_request);
}

TEST(UiSession, GrantAndDenyClearTheMatchingRequestAndAlwaysSendTheCommand) {
    UiState s = in_session();
    backend(s, app::fx::ControlRequested{"b", "Bob"});
    EXPECT_EQ(only_command<app::cmd::GrantControl>(apply_event(s, msg::GrantControl{"c"})).id, "c");
    EXPECT_TRUE(s.session->control_request);
    apply_event(s, msg::GrantControl{"b"});
    EXPECT_FALSE(s.session->control_request);
    backend(s, app::fx::ControlRequested{"b", "Bob"});
    EXPECT_EQ(only_command<app::cmd::RefuseControlRequest>(apply_event(s, msg::DenyControlRequest{"x"})).id, "x");
    EXPECT_FALSE(s.session->control_request);
}

TEST(UiSession, SessionTogglesAskForTheOppositeOfTheMirroredFlag) {
    UiState s = in_session();
    backend(s, app::fx::PermissionsChanged{access::PermissionSet::all()});
    auto perm = only_command<app::cmd::SetPermission>(apply_event(s, msg::ToggleSessionPermission{access::Permission::Clipboard}));
    EXPECT_EQ(perm.permission, 1);
    EXPECT_EQ(perm.granted, 0);
    EXPECT_TRUE(only_command<app::cmd::SetPaused>(apply_event(s, msg::TogglePause{})).paused);
    EXPECT_FALSE(s.session->paused);  // until the application object reports it
    backend(s, app::fx::PausedChanged{true});
    EXPECT_FALSE(only_command<app::cmd::SetPaused>(apply_event(s, msg::TogglePause{})).paused);
    EXPECT_TRUE(only_command<app::cmd::SetLocalControl>(apply_event(s, msg::ToggleLocalControl{})).local);
}

TEST(UiSession, RecordingAnswersNeedAPendingRequest) {
    UiState s = in_session();
    EXPECT_TRUE(apply_event(s, msg::AllowRecording{}).empty());
    EXPECT_EQ(kinds(backend(s, app::fx::RecordingRequested{"Bob"})), std::vector<std::size_t>{kind_focus});
    EXPECT_FALSE(only_command<app::cmd::AnswerRecording>(apply_event(s, msg::DenyRecording{})).allow);
    EXPECT_TRUE(apply_event(s, msg::AllowRecording{}).empty());
    backend(s, app::fx::RecordingRequested{"Bob"});
    EXPECT_TRUE(only_command<app::cmd::AnswerRecording>(apply_event(s, msg::AllowRecording{})).allow);
}

TEST(UiSession, JoinAnswersNeedAJoinRequest) {
    UiState s = in_session();
    EXPECT_TRUE(apply_event(s, msg::AnswerJoin{true}).empty());
    backend(s, app::fx::JoinRequest{});
    EXPECT_EQ(only_command<app::cmd::AnswerJoin>(apply_event(s, msg::AnswerJoin{true})).answer,
              host::core::JoinDecision::ViewAndControl);
    EXPECT_EQ(only_command<app::cmd::AnswerJoin>(apply_event(s, msg::AnswerJoin{false})).answer,
              host::core::JoinDecision::View);
    EXPECT_EQ(commands(apply_event(s, msg::RefuseJoin{})), std::vector<std::size_t>{4});
    backend(s, app::fx::JoinRequestClosed{});
    EXPECT_TRUE(apply_event(s, msg::RefuseJoin{}).empty());
}

// The participants and the permissions brought before the cards that ask take the chat's room
// too, and give theirs back when a card is brought first or a new request comes: each kind of
// request in turn. Nothing is sent to the host.
TEST(UiSession, ParticipantsBroughtFirstStayUntilACardIsBroughtOrANewRequestComes) {
    UiState s = in_session();
    EXPECT_TRUE(apply_event(s, msg::ShowParticipants{}).empty());
    const std::vector<std::pair<const char*, BackendUpdate>> requests = {
        {"join", app::fx::JoinRequest{}},
        {"control", app::fx::ControlRequested{"c1", "Alice"}},
        {"recording", app::fx::RecordingRequested{"Alice"}},
    };
    for (const auto& [what, arrives] : requests) {
        apply_event(s, msg::ToggleChat{});
        ASSERT_TRUE(s.session->chat_open);
        apply_event(s, msg::ShowParticipants{});
        EXPECT_TRUE(s.session->participants_first) << what;
        EXPECT_FALSE(s.session->chat_open) << what;
        backend(s, arrives);
        EXPECT_FALSE(s.session->participants_first) << what << ": a request that comes takes the room first";
    }
    apply_event(s, msg::ShowParticipants{});
    apply_event(s, msg::ShowAsking{AskingCard::Control});
    EXPECT_FALSE(s.session->participants_first);
    EXPECT_EQ(s.session->asking_first, AskingCard::Control);
}

}  // namespace
}  // namespace zanur::test
