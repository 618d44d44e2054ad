#include <gtest/gtest.h>

#include "app/ui/fixtures.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;

// ---- accept delay ----

struct CountdownCase {
    std::chrono::milliseconds delay;
    std::chrono::nanoseconds elapsed;
    std::uint64_t shown;
};

TEST(UiReducer, AcceptCountdownRoundsTheRemainingTimeUp) {
    const CountdownCase cases[] = {
        {5000ms, 0ns, 5},         {5000ms, 4100ms, 1},         {5000ms, 3999ms, 2},
        {5000ms, 4000ms, 1},      {5000ms, 4999ms, 1},         {5000ms, 4999999999ns, 0},  // under a millisecond left
        {5000ms, 5000ms, 0},      {5000ms, 60s, 0},            {0ms, 0ns, 0},
        {1500ms, 0ns, 2},         {5000ms, -3s, 5},  // a Tick earlier than the request counts as no time
    };
    for (const auto& c : cases) {
        UiState s = fresh();
        backend(s, request(c.delay));
        tick(s, c.elapsed);
        EXPECT_EQ(accept_countdown(s), c.shown) << c.delay.count() << " ms delay, " << c.elapsed.count() << " ns";
    }
    UiState none = fresh();
    EXPECT_EQ(accept_countdown(none), 0u);
}

TEST(UiReducer, AcceptIsIgnoredDuringTheDelayAndCarriesTheTickedPermissionsAfterIt) {
    UiState s = fresh();
    backend(s, request(5000ms));
    EXPECT_EQ(s.screen, Screen::IncomingRequest);
    apply_event(s, msg::TogglePermission{access::Permission::Files});
    apply_event(s, msg::TogglePermission{access::Permission::Exec});
    apply_event(s, msg::TogglePermission{access::Permission::Files});
    tick(s, 4100ms);
    EXPECT_EQ(accept_countdown(s), 1u);
    EXPECT_TRUE(apply_event(s, msg::AcceptRequest{}).empty());
    EXPECT_TRUE(apply_event(s, msg::AcceptViewOnly{}).empty());

    tick(s, 5000ms);
    access::PermissionSet exec_only;
    exec_only.insert(access::Permission::Exec);
    EXPECT_EQ(only_command<app::cmd::AcceptRequest>(apply_event(s, msg::AcceptRequest{})).permissions, exec_only);
    EXPECT_EQ(only_command<app::cmd::AcceptRequestAlt>(apply_event(s, msg::AcceptViewOnly{})).permissions, exec_only);
    // The request stays until the backend says it is gone.
    EXPECT_TRUE(s.pending_request.has_value());
}

TEST(UiReducer, UntickedAcceptSendsAnEmptySetAndANewRequestClearsTheTicks) {
    UiState s = fresh();
    backend(s, request(0ms));
    apply_event(s, msg::TogglePermission{access::Permission::Clipboard});
    backend(s, request(0ms));
    EXPECT_TRUE(only_command<app::cmd::AcceptRequest>(apply_event(s, msg::AcceptRequest{})).permissions.empty());
}

TEST(UiReducer, RequestScreensFollowTheBackend) {
    UiState s = fresh();
    backend(s, request(0ms));
    EXPECT_EQ(commands(apply_event(s, msg::RejectRequest{})), std::vector<std::size_t>{2});
    EXPECT_TRUE(s.pending_request.has_value());
    backend(s, app::fx::RequestClosed{});
    EXPECT_FALSE(s.pending_request.has_value());
    EXPECT_EQ(s.screen, Screen::Home);
    // Gone while another screen shows: that screen stays.
    UiState t = in_session();
    backend(t, app::fx::RequestClosed{});
    EXPECT_EQ(t.screen, Screen::Session);
}

// ---- clipboard ----

struct CopyCase {
    CopyTarget target;
    bool mask;
    const char* text;
    bool clears;
};

TEST(UiReducer, CopyPutsTheChosenTextOnTheClipboard) {
    const CopyCase cases[] = {
        {CopyTarget::Id, false, "123 456 789", false},
        {CopyTarget::Id, true, "123 456 789", false},
        {CopyTarget::Password, false, "pw·1", false},
        {CopyTarget::Password, true, "pw·1", true},
        {CopyTarget::IdAndPassword, true, "123 456 789\npw·1", true},
        {CopyTarget::IdAndPassword, false, "123 456 789\npw·1", false},
        {static_cast<CopyTarget>(9), true, "123 456 789", false},
        {CopyTarget::TempCode, true, "123456", false},
    };
    for (const auto& c : cases) {
        UiState s = fresh();
        s.mask_copied = c.mask;
        backend(s, app::fx::Identity{"123 456 789", "pw·1"});
        backend(s, app::fx::SessionCode{"123-456", 600});
        tick(s, 3s);
        const Effects fx = apply_event(s, msg::Copy{c.target});
        ASSERT_EQ(kinds(fx), std::vector<std::size_t>{kind_clipboard}) << static_cast<int>(c.target);
        EXPECT_EQ(std::get<effect::WriteClipboard>(fx[0]).text, c.text);
        EXPECT_EQ(s.copied_at, t0 + 3s);
        EXPECT_EQ(s.clipboard_clear_at.has_value(), c.clears) << static_cast<int>(c.target);
        if (c.clears) {
            EXPECT_EQ(*s.clipboard_clear_at, t0 + 63s);
        }
    }
}

TEST(UiReducer, CopyWithoutItsSourceDoesNothing) {
    UiState s = fresh();
    for (auto t : {CopyTarget::Id, CopyTarget::Password, CopyTarget::IdAndPassword, CopyTarget::TempCode}) {
        EXPECT_TRUE(apply_event(s, msg::Copy{t}).empty());
    }
    EXPECT_FALSE(s.copied_at.has_value());
}

TEST(UiReducer, ACopiedPasswordIsClearedAtTheFirstTickAfterSixtySeconds) {
    UiState s = fresh();
    s.mask_copied = true;
    backend(s, app::fx::Identity{"id", "pw"});
    apply_event(s, msg::Copy{CopyTarget::Password});
    tick(s, 30s);
    apply_event(s, msg::Copy{CopyTarget::Id});  // does not move or cancel the deadline
    EXPECT_TRUE(tick(s, 59750ms).empty());
    const Effects fx = tick(s, 60100ms);
    ASSERT_EQ(kinds(fx), std::vector<std::size_t>{kind_clipboard});
    EXPECT_EQ(std::get<effect::WriteClipboard>(fx[0]).text, "");
    EXPECT_TRUE(tick(s, 200s).empty());
}

// ---- resume banner ----

TEST(UiReducer, ResumeOfferTakesTheEntryWithTheMostTimeLeft) {
    UiState s = fresh();
    EXPECT_FALSE(resume_offer(s));
    backend(s, app::fx::ResumableSessions{{{"first", 30, "k1", ""}, {"second", 90, "k2", ""}, {"third", 90, "k3", ""}}});
    tick(s, 10500ms);
    EXPECT_EQ(resume_offer(s), (ResumeOffer{"third", 80}));  // the later entry wins a tie
    tick(s, 90s);
    EXPECT_FALSE(resume_offer(s));
    backend(s, app::fx::ResumableSessions{{{"again", 5, "k", ""}}});
    EXPECT_EQ(resume_offer(s), (ResumeOffer{"again", 5}));
    EXPECT_EQ(commands(apply_event(s, msg::DiscardResume{})), std::vector<std::size_t>{16});
    EXPECT_TRUE(s.resumable_sessions.empty());
    EXPECT_FALSE(resume_offer(s));
}

// ---- settings ----

TEST(UiReducer, SettingsMessagesMirrorTheirValueAndSendTheirCommand) {
    UiState s = fresh();
    auto defaults = only_command<app::cmd::SetAccessDefaults>(
        apply_event(s, msg::ToggleDefaultPermission{false, access::Permission::Exec}));
    EXPECT_FALSE(defaults.permissions.contains(access::Permission::Exec));
    EXPECT_TRUE(defaults.permissions.contains(access::Permission::Files));
    EXPECT_FALSE(defaults.approval);
    defaults = only_command<app::cmd::SetAccessDefaults>(apply_event(s, msg::SetRequireApproval{true}));
    EXPECT_TRUE(defaults.approval);
    EXPECT_EQ(defaults.permissions, s.default_permissions);

    EXPECT_EQ(only_command<app::cmd::SetPasswordLifetime>(
                  apply_event(s, msg::SetPasswordLifetime{settings::PasswordLifetime::PerLaunch})).lifetime, 2);
    EXPECT_FALSE(only_command<app::cmd::SetAllowExec>(apply_event(s, msg::SetAllowExec{false})).allow);
    EXPECT_FALSE(s.allow_exec);

    EXPECT_TRUE(apply_event(s, msg::ConfirmRevokeTrusted{}).empty());
    apply_event(s, msg::AskRevokeTrusted{"t1"});
    apply_event(s, msg::CancelRevokeTrusted{});
    EXPECT_TRUE(apply_event(s, msg::ConfirmRevokeTrusted{}).empty());
    apply_event(s, msg::AskRevokeTrusted{"t2"});
    EXPECT_EQ(only_command<app::cmd::RevokeTrusted>(apply_event(s, msg::ConfirmRevokeTrusted{})).id, "t2");
    EXPECT_FALSE(s.revoke_candidate);
}

TEST(UiReducer, LanguageChoices) {
    UiState s = new_ui_state(1, settings::ThemeMode::Dark, t0, 12);
    EXPECT_EQ(s.language, 1);
    apply_event(s, msg::UseSystemLanguage{});
    EXPECT_EQ(s.language, 12);
    EXPECT_TRUE(s.language_follows_system);
    apply_event(s, msg::SetLanguage{18});
    EXPECT_EQ(s.language, 18);
    EXPECT_FALSE(s.language_follows_system);
    apply_event(s, msg::SetLanguage{19});  // no such table
    EXPECT_EQ(s.language, 18);
    // No language chosen, none detected: English.
    EXPECT_EQ(new_ui_state(app::no_language, settings::ThemeMode::System, t0, app::no_language).language, 2);
}

// The settings open on their first section with the list of languages closed; a section chosen
// closes the list, and so does a language chosen from it.
TEST(UiReducer, SettingsSectionsAndTheListOfLanguages) {
    UiState s = fresh();
    s.settings_section = SettingsSection::Trusted;
    s.language_list_open = true;
    apply_event(s, msg::OpenSettings{});
    EXPECT_EQ(s.settings_section, SettingsSection::General);
    EXPECT_FALSE(s.language_list_open);
    apply_event(s, msg::ToggleLanguageList{});
    EXPECT_TRUE(s.language_list_open);
    apply_event(s, msg::ShowSettingsSection{SettingsSection::Password});
    EXPECT_EQ(s.settings_section, SettingsSection::Password);
    EXPECT_FALSE(s.language_list_open);
    apply_event(s, msg::ShowSettingsSection{static_cast<SettingsSection>(9)});  // no such section
    EXPECT_EQ(s.settings_section, SettingsSection::Password);
    for (const UiMessage& choose : {UiMessage{msg::SetLanguage{16}}, UiMessage{msg::UseSystemLanguage{}}}) {
        apply_event(s, msg::ToggleLanguageList{});
        EXPECT_TRUE(apply_event(s, choose).empty());
        EXPECT_FALSE(s.language_list_open);
    }
}

struct ServiceCase {
    ServiceState before;
    ServiceState after;
    bool setup;
};

TEST(UiReducer, ServiceSetupRunsOnlyWhenOfferedOrFailed) {
    const ServiceCase cases[] = {
        {ServiceState::NotOffered, ServiceState::NotOffered, false},
        {ServiceState::Offered, ServiceState::SetupRunning, true},
        {ServiceState::SetupRunning, ServiceState::SetupRunning, false},
        {ServiceState::SetupFailed, ServiceState::SetupRunning, true},
    };
    for (const auto& c : cases) {
        UiState s = fresh();
        s.service_state = c.before;
        const Effects fx = apply_event(s, msg::EnableService{});
        EXPECT_EQ(s.service_state, c.after);
        EXPECT_EQ(kinds(fx), c.setup ? std::vector<std::size_t>{kind_setup} : std::vector<std::size_t>{});
    }
    UiState s = fresh();
    s.service_state = ServiceState::SetupRunning;
    EXPECT_TRUE(apply_event(s, msg::ServiceSetupFinished{false}).empty());
    EXPECT_EQ(s.service_state, ServiceState::SetupFailed);
    EXPECT_EQ(kinds(apply_event(s, msg::ServiceSetupFinished{true})), std::vector<std::size_t>{kind_exit});
}

TEST(UiReducer, PermissionStatusClosesThePermissionsScreenOnlyTheFirstTime) {
    UiState s = fresh();
    apply_event(s, msg::OpenPermissions{});
    backend(s, app::fx::ScreenAvailability{0, 1});
    EXPECT_FALSE(s.permissions_open);
    EXPECT_TRUE(s.permission_status_seen);
    EXPECT_EQ(s.screen_permission, 0);
    apply_event(s, msg::OpenPermissions{});
    backend(s, app::fx::ScreenAvailability{1, 1});
    EXPECT_TRUE(s.permissions_open);
    EXPECT_EQ(s.screen_permission, 1);
}

// ---- guards ----

TEST(UiReducer, GuardedMessagesWithoutTheirSubjectChangeNothing) {
    const UiMessage guarded[] = {
        msg::TogglePermission{access::Permission::Files}, msg::AcceptRequest{}, msg::AcceptViewOnly{},
        msg::AnswerJoin{true}, msg::RefuseJoin{}, msg::ToggleSessionPermission{access::Permission::Files},
        msg::TogglePause{}, msg::ToggleLocalControl{}, msg::AllowRecording{}, msg::DenyRecording{},
        msg::ToggleChat{}, msg::ChatDraftChanged{"hi"}, msg::SendChat{}, msg::ToggleDock{},
        msg::ToggleDockCollapsed{}, msg::DockPressed{}, msg::DockMoved{}, msg::DockReleased{},
        msg::SetRating{0, 3}, msg::SetRatingComment{"x", 0}, msg::ConfirmRevokeTrusted{},
        msg::InstallUpdate{}, msg::DismissUpdate{}, msg::CancelUpdate{}, msg::UpdateProgress{5},
        msg::UpdateFinished{std::nullopt, true}, msg::UpdateFinished{"boom", false}, msg::CheckForUpdates{},
        msg::Backend{app::fx::ControlRequested{"p", "Bob"}}, msg::Backend{app::fx::ChatMessage{}},
        msg::Backend{app::fx::RecordingRequested{"Bob"}}, msg::Backend{app::fx::PausedChanged{true}},
        msg::Backend{app::fx::Roster{}}, msg::Backend{app::fx::PrivacyChanged{std::nullopt, 1, 1}},
        msg::ShowAsking{AskingCard::Recording}, msg::ShowParticipants{},
    };
    for (const auto& m : guarded) {
        UiState s = fresh();
        const UiState before = s;
        EXPECT_TRUE(apply_event(s, m).empty()) << "message " << m.index();
        EXPECT_EQ(s, before) << "message " << m.index();
    }
}

TEST(UiReducer, UnguardedCommandsAreSentInEveryState) {
    struct Case {
        UiMessage message;
        std::size_t command;
    };
    const Case cases[] = {
        {msg::RequestTempCode{}, 14}, {msg::CancelTempCode{}, 15},      {msg::NewPassword{}, 13},
        {msg::RetryConnection{}, 23}, {msg::OpenWebsite{}, 24},         {msg::RejectRequest{}, 2},
        {msg::KickParticipant{"p"}, 5}, {msg::ReclaimControl{}, 7},     {msg::GrantControl{"p"}, 6},
        {msg::DenyControlRequest{"p"}, 8}, {msg::StopSession{}, 9},     {msg::StopRecording{}, 21},
        {msg::StopPrivacy{}, 22},     {msg::RequestPermission{PlatformPermission::Accessibility}, 26},
        {msg::OpenPermissionSettings{PlatformPermission::ScreenRecording}, 27}, {msg::RecheckPermissions{}, 28},
    };
    for (const auto& c : cases) {
        UiState s = fresh();
        EXPECT_EQ(commands(apply_event(s, c.message)), std::vector<std::size_t>{c.command}) << c.message.index();
    }
}

}  // namespace
}  // namespace zanur::test
