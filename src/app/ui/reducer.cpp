#include "app/ui/reducer.hpp"

#include <algorithm>
#include <utility>

#include "app/ui/reducer_steps.hpp"
#include "common/text.hpp"

namespace zanur::ui {

namespace {

using namespace std::chrono_literals;

constexpr auto clipboard_keep = 60s;
constexpr std::size_t rating_comment_max = 1000;
constexpr Language english = 2;

bool has_text(std::string_view draft) { return !text::trim_whitespace(draft).empty(); }

// One message's steps; `operator()` per kind.
struct Step {
    UiState& s;
    Effects& fx;

    void command(app::AppCommand c) { push_command(fx, std::move(c)); }

    // Language and theme.
    void operator()(msg::SetLanguage& m) {
        // An index outside the 19 tables would reach the translation lookup: ignore it.
        if (m.language >= language_count) return;
        s.language = m.language;
        s.language_follows_system = false;
        s.language_list_open = false;
    }
    void operator()(msg::UseSystemLanguage&) {
        s.language = s.system_language;
        s.language_follows_system = true;
        s.language_list_open = false;
    }
    void operator()(msg::SetTheme& m) { s.theme = m.theme; }
    void operator()(msg::SystemThemeChanged& m) { s.system_dark = m.dark; }

    // Home screen and clipboard.
    void operator()(msg::Copy& m) {
        std::string text;
        if (m.target == CopyTarget::TempCode) {
            if (!s.temp_code) return;
            for (char c : s.temp_code->code)
                if (c >= '0' && c <= '9') text.push_back(c);
        } else {
            // Only what exists is copied: without an ID, "ID and password" copies the password,
            // after the direct address when there is one (what the technician types instead),
            // and the ID's own button the direct address its row then shows.
            if (!s.credentials) return;
            const bool id_known = s.credentials->id != app::fx::unknown_id;
            const auto& direct = s.credentials->direct_address;
            switch (m.target) {
                case CopyTarget::Password: text = s.credentials->password; break;
                case CopyTarget::IdAndPassword:
                    if (id_known) text = s.credentials->id + "\n" + s.credentials->password;
                    else text = (direct ? *direct + "\n" : "") + s.credentials->password;
                    break;
                default:
                    if (!id_known && !direct) return;
                    text = id_known ? s.credentials->id : *direct;
                    break;
            }
            const bool password = m.target == CopyTarget::Password || m.target == CopyTarget::IdAndPassword;
            if (password && s.mask_copied) s.clipboard_clear_at = s.now + clipboard_keep;
            s.copied_without_id = m.target == CopyTarget::IdAndPassword && !id_known;
        }
        fx.push_back(effect::WriteClipboard{std::move(text)});
        s.copied_at = s.now;
        s.copied_by = m;
    }
    void operator()(msg::Tick& m) {
        s.now = m.now;
        if (s.clipboard_clear_at && *s.clipboard_clear_at <= s.now) {
            s.clipboard_clear_at.reset();
            fx.emplace_back(std::in_place_type<effect::WriteClipboard>);
        }
    }
    void operator()(msg::SetPasswordKind& m) { s.password_kind = m.kind; }
    void operator()(msg::RequestTempCode&) {
        s.temp_code_unavailable = false;
        command(app::cmd::RequestSessionCode{});
    }
    void operator()(msg::CancelTempCode&) { command(app::cmd::RevokeSessionCode{}); }
    void operator()(msg::NewPassword&) { command(app::cmd::RegeneratePassword{}); }
    void operator()(msg::RetryConnection&) { command(app::cmd::ReconnectService{}); }
    void operator()(msg::OpenWebsite&) { command(app::cmd::OpenProductPage{}); }
    void operator()(msg::DiscardResume&) {
        s.resumable_sessions.clear();
        s.resumable_since.reset();
        command(app::cmd::CloseResume{std::nullopt});  // no session named: forget them all
    }
    void operator()(msg::OpenSettings&) {
        s.settings_open = true;
        s.settings_section = SettingsSection::General;
        s.language_list_open = false;
    }
    void operator()(msg::CloseSettings&) { s.settings_open = false; }
    void operator()(msg::OpenPermissions&) { s.permissions_open = true; }
    void operator()(msg::ClosePermissions&) { s.permissions_open = false; }
    void operator()(msg::RequestPermission& m) {
        command(app::cmd::RequestPermission{static_cast<std::uint8_t>(m.kind)});
    }
    void operator()(msg::OpenPermissionSettings& m) {
        command(app::cmd::OpenPermissionSettings{static_cast<std::uint8_t>(m.kind)});
    }
    void operator()(msg::RecheckPermissions&) { command(app::cmd::RecheckPermissions{}); }

    // Settings panel.
    void operator()(msg::ShowSettingsSection& m) {
        if (static_cast<std::uint8_t>(m.section) > static_cast<std::uint8_t>(SettingsSection::Service)) return;
        s.settings_section = m.section;
        s.language_list_open = false;
    }
    void operator()(msg::ToggleLanguageList&) { s.language_list_open = !s.language_list_open; }
    void operator()(msg::SetMaskCopied& m) { s.mask_copied = m.mask; }
    void operator()(msg::SetPasswordLifetime& m) {
        s.password_lifetime = m.lifetime;
        command(app::cmd::SetPasswordLifetime{static_cast<std::uint8_t>(m.lifetime)});
    }
    void operator()(msg::SetRequireApproval& m) {
        s.require_approval = m.require;
        command(app::cmd::SetAccessDefaults{s.require_approval, s.default_permissions});
    }
    void operator()(msg::SetAllowExec& m) {
        s.allow_exec = m.allow;
        command(app::cmd::SetAllowExec{m.allow});
    }
    void operator()(msg::ToggleDefaultPermission& m) {
        if (m.on) s.default_permissions.insert(m.permission);
        else s.default_permissions.erase(m.permission);
        command(app::cmd::SetAccessDefaults{s.require_approval, s.default_permissions});
    }
    void operator()(msg::AskRevokeTrusted& m) { s.revoke_candidate = std::move(m.id); }
    void operator()(msg::ConfirmRevokeTrusted&) {
        auto id = std::exchange(s.revoke_candidate, std::nullopt);
        if (id) command(app::cmd::RevokeTrusted{std::move(*id)});
    }
    void operator()(msg::CancelRevokeTrusted&) { s.revoke_candidate.reset(); }
    void operator()(msg::EnableService&) {
        if (s.service_state != ServiceState::Offered && s.service_state != ServiceState::SetupFailed) return;
        s.service_state = ServiceState::SetupRunning;
        fx.emplace_back(std::in_place_type<effect::SetupService>);
    }
    void operator()(msg::ServiceSetupFinished& m) {
        if (m.ok) fx.emplace_back(std::in_place_type<effect::ExitApp>);
        else s.service_state = ServiceState::SetupFailed;
    }

    // Incoming request.
    void operator()(msg::TogglePermission& m) {
        if (!s.pending_request) return;
        if (s.request_permissions.contains(m.permission)) s.request_permissions.erase(m.permission);
        else s.request_permissions.insert(m.permission);
    }
    void operator()(msg::AcceptRequest&) {
        if (s.pending_request && accept_countdown(s) == 0) command(app::cmd::AcceptRequest{s.request_permissions});
    }
    void operator()(msg::AcceptViewOnly&) {
        if (s.pending_request && accept_countdown(s) == 0)
            command(app::cmd::AcceptRequestAlt{s.request_permissions});
    }
    // The request itself leaves only with RequestGone or SessionStarted.
    void operator()(msg::RejectRequest&) { command(app::cmd::RefuseRequest{}); }

    // Join, participants and control.
    void operator()(msg::AnswerJoin& m) {
        if (!s.join_request) return;
        using host::core::JoinDecision;
        command(app::cmd::AnswerJoin{m.control ? JoinDecision::ViewAndControl : JoinDecision::View});
    }
    void operator()(msg::RefuseJoin&) {
        if (s.join_request) command(app::cmd::RefuseJoin{});
    }
    void operator()(msg::KickParticipant& m) { command(app::cmd::KickParticipant{std::move(m.id)}); }
    void operator()(msg::ReclaimControl&) { command(app::cmd::ReclaimControl{}); }
    void operator()(msg::GrantControl& m) {
        if (s.session && s.session->control_request && s.session->control_request->id == m.id)
            s.session->control_request.reset();
        command(app::cmd::GrantControl{std::move(m.id)});
    }
    void operator()(msg::DenyControlRequest& m) {
        if (s.session) s.session->control_request.reset();
        command(app::cmd::RefuseControlRequest{std::move(m.id)});
    }

    void operator()(msg::ShowAsking& m) {
        if (s.session && static_cast<std::uint8_t>(m.card) <= static_cast<std::uint8_t>(AskingCard::Recording)) {
            s.session->asking_first = m.card;
            s.session->participants_first = false;
        }
    }
    // The room the chat took goes to them as well.
    void operator()(msg::ShowParticipants&) {
        if (!s.session) return;
        s.session->participants_first = true;
        s.session->chat_open = false;
    }

    // Session controls.
    void operator()(msg::ToggleSessionPermission& m) {
        if (!s.session) return;
        const bool grant = !s.session->permissions.contains(m.permission);
        command(app::cmd::SetPermission{static_cast<std::uint8_t>(m.permission), static_cast<std::uint8_t>(grant)});
    }
    // The flags change only when the application object reports them back.
    void operator()(msg::TogglePause&) {
        if (s.session) command(app::cmd::SetPaused{!s.session->paused});
    }
    void operator()(msg::ToggleLocalControl&) {
        if (s.session) command(app::cmd::SetLocalControl{!s.session->local_control});
    }
    void operator()(msg::StopSession&) { command(app::cmd::StopSession{}); }
    void operator()(msg::StopRecording&) { command(app::cmd::StopRecording{}); }
    void operator()(msg::StopPrivacy&) { command(app::cmd::EndPrivacy{}); }
    void operator()(msg::AllowRecording&) { answer_recording(true); }
    void operator()(msg::DenyRecording&) { answer_recording(false); }
    void answer_recording(bool allow) {
        if (!s.session || !s.session->recording_request) return;
        s.session->recording_request.reset();
        command(app::cmd::AnswerRecording{allow});
    }

    // Chat.
    void operator()(msg::ToggleChat&) {
        if (!s.session) return;
        if (s.session->chat_open) s.session->chat_open = false;
        else open_chat(*s.session, fx);
    }
    void operator()(msg::ChatDraftChanged& m) {
        if (!s.session) return;
        s.session->chat_draft = std::move(m.draft);
        command(app::cmd::SetTyping{static_cast<std::uint8_t>(has_text(s.session->chat_draft))});
    }
    void operator()(msg::SendChat&) {
        if (!s.session || !has_text(s.session->chat_draft)) return;
        command(app::cmd::SendChat{std::exchange(s.session->chat_draft, std::string())});
    }

    // Dock and window.
    void operator()(msg::ToggleDock&) {
        if (!s.session) return;
        s.session->dock_mode = !s.session->dock_mode;
        s.session->dock_collapsed = false;
    }
    void operator()(msg::ToggleDockCollapsed&) {
        if (!s.session) return;
        s.session->dock_collapsed = !s.session->dock_collapsed;
        if (s.session->dock_collapsed) s.session->chat_open = false;
    }
    void operator()(msg::DockPressed&) {
        if (s.session) s.session->dock_pressed = true;
    }
    // A press followed by a move drags the window; a press and a release without a move
    // expands the tab.
    void operator()(msg::DockMoved&) {
        if (!s.session || !s.session->dock_pressed) return;
        s.session->dock_pressed = false;
        fx.emplace_back(std::in_place_type<effect::DragWindow>);
    }
    void operator()(msg::DockReleased&) {
        if (!s.session || !s.session->dock_pressed) return;
        s.session->dock_pressed = false;
        msg::ToggleDockCollapsed toggle;
        (*this)(toggle);
    }
    void operator()(msg::DragWindow&) { fx.emplace_back(std::in_place_type<effect::DragWindow>); }
    void operator()(msg::MinimizeWindow&) { fx.emplace_back(std::in_place_type<effect::MinimizeWindow>); }
    void operator()(msg::CloseWindow&) { fx.emplace_back(std::in_place_type<effect::CloseWindow>); }

    // Recap.
    void operator()(msg::SetRating& m) {
        if (!s.recap || m.index >= s.recap->ratings.size()) return;
        s.recap->ratings[m.index].stars = std::min<std::uint8_t>(m.stars, 5);
    }
    void operator()(msg::SetRatingComment& m) {
        if (!s.recap || m.index >= s.recap->ratings.size()) return;
        m.comment.resize(text::first_scalars(m.comment, rating_comment_max).size());
        s.recap->ratings[m.index].comment = std::move(m.comment);
    }
    void operator()(msg::FinishRecap&) {
        if (auto recap = std::exchange(s.recap, std::nullopt)) {
            app::cmd::SubmitRatings submit;
            const std::size_t n = std::min(recap->technicians.size(), recap->ratings.size());
            // Each rating names its technician by the participant id: that is what the
            // application object's rating targets are keyed by (it holds the tickets itself).
            for (std::size_t i = 0; i < n; ++i) {
                submit.ratings.push_back(app::RatingEntry{std::move(recap->technicians[i].participant_id),
                                                          std::move(recap->ratings[i].comment),
                                                          recap->ratings[i].stars});
            }
            command(std::move(submit));
        }
        s.screen = Screen::Home;
    }

    // The update banner's messages.
    void operator()(msg::UpdateCheckFinished& m) { apply_update_message(s, m, fx); }
    void operator()(msg::InstallUpdate& m) { apply_update_message(s, m, fx); }
    void operator()(msg::DismissUpdate& m) { apply_update_message(s, m, fx); }
    void operator()(msg::CancelUpdate& m) { apply_update_message(s, m, fx); }
    void operator()(msg::UpdateProgress& m) { apply_update_message(s, m, fx); }
    void operator()(msg::UpdateFinished& m) { apply_update_message(s, m, fx); }
    // The window program answers it alone; it never changes the state.
    void operator()(msg::CheckForUpdates&) {}

    void operator()(msg::Backend& m) { apply_backend_update(s, std::move(m.update), fx); }
};

}  // namespace

void push_command(Effects& effects, app::AppCommand command) { effects.push_back(effect::App{std::move(command)}); }

Effects apply_event(UiState& state, UiMessage message) {
    Effects effects;
    std::visit(Step{state, effects}, message);
    // An update that became ready waits for the home screen, so that no session, request or
    // recap is cut short by the restart.
    if (std::holds_alternative<update::Ready>(state.update_state) && state.screen == Screen::Home) {
        state.update_state = update::Restarting{};
        effects.emplace_back(std::in_place_type<effect::RestartAfterUpdate>);
    }
    return effects;
}

void open_chat(ActiveSession& session, Effects& effects) {
    session.chat_open = true;
    session.dock_collapsed = false;
    const bool incoming = std::any_of(session.chat_messages.begin(), session.chat_messages.end(),
                                      [](const app::fx::ChatMessage& m) { return !m.from_host; });
    if (incoming) push_command(effects, app::cmd::ChatSeen{});
}

std::uint64_t accept_countdown(const UiState& state) {
    if (!state.pending_request) return 0;
    const auto elapsed = std::max(state.now - state.request_since, Instant::duration::zero());
    const auto delay = std::chrono::duration_cast<Instant::duration>(state.pending_request->safety_delay);
    if (delay <= elapsed) return 0;
    const auto remaining_ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay - elapsed).count();
    return static_cast<std::uint64_t>((remaining_ms + 999) / 1000);
}

std::optional<ResumeOffer> resume_offer(const UiState& state) {
    if (!state.resumable_since) return std::nullopt;
    const auto elapsed_span = std::max(state.now - *state.resumable_since, Instant::duration::zero());
    const auto elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed_span).count());
    std::optional<ResumeOffer> best;
    for (const auto& entry : state.resumable_sessions) {
        if (entry.remaining_s <= elapsed) continue;
        const std::uint64_t left = entry.remaining_s - elapsed;
        if (!best || left >= best->seconds_left) best = ResumeOffer{entry.label, left};  // the later one wins a tie
    }
    return best;
}

UiState new_ui_state(Language language, settings::ThemeMode theme, Instant now, Language system_language) {
    UiState s;
    s.system_language = system_language < language_count ? system_language : english;
    s.language = language < language_count ? language : s.system_language;
    s.theme = theme;
    s.now = now;
    s.request_since = now;
    return s;
}

}  // namespace zanur::ui
