// libFuzzer target: random message sequences through the window's reducer, checking after each
// message the rules the reducer keeps whatever arrives (guards, bounds, the update banner's end).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "app/ui/reducer.hpp"
#include "common/text.hpp"

namespace {

using namespace zanur;
using namespace zanur::ui;
using namespace std::chrono_literals;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "reducer rule broken: %s\n", what);
    std::abort();
}

// Short texts from a small alphabet, so that ids collide and blank drafts occur.
std::string small_text(FuzzedDataProvider& in) {
    static const char* const pieces[] = {"a", "b", " ", "\t", "\xE3\x80\x80", "\xC3\xA9", "1", "-"};
    std::string s;
    const auto n = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < n; ++i) s += pieces[in.ConsumeIntegralInRange<int>(0, 7)];
    return s;
}

access::Permission permission(FuzzedDataProvider& in) { return static_cast<access::Permission>(in.ConsumeIntegralInRange<int>(0, 3)); }

access::PermissionSet permission_set(FuzzedDataProvider& in) {
    access::PermissionSet s;
    for (access::Permission p : access::all_permissions)
        if (in.ConsumeBool()) s.insert(p);
    return s;
}

UpdateOffer offer(FuzzedDataProvider& in) {
    UpdateOffer o{"2.0", "https://example.test/" + small_text(in), std::nullopt};
    if (in.ConsumeBool()) o.asset = UpdateAsset{"https://example.test/file", "00", 1};
    return o;
}

BackendUpdate backend_update(FuzzedDataProvider& in) {
    namespace fx = app::fx;
    switch (in.ConsumeIntegralInRange<int>(0, 29)) {
        case 0: return fx::Identity{in.ConsumeBool() ? std::string(fx::unknown_id) : small_text(in), small_text(in),
                                    in.ConsumeBool() ? std::optional<std::string>(small_text(in)) : std::nullopt};
        case 1: return fx::SessionCode{in.ConsumeBool() ? std::optional<std::string>(small_text(in)) : std::nullopt,
                                       in.ConsumeIntegral<std::uint8_t>()};
        case 2: {
            fx::ResumableSessions r;
            for (int i = in.ConsumeIntegralInRange<int>(0, 3); i > 0; --i)
                r.entries.push_back({small_text(in), in.ConsumeIntegralInRange<std::uint64_t>(0, 120), small_text(in), ""});
            return r;
        }
        case 3: return fx::ServiceStatus{in.ConsumeIntegralInRange<std::uint8_t>(0, 3)};
        case 4: return fx::PresenceStatus{in.ConsumeIntegralInRange<std::uint8_t>(0, 2)};
        case 5: {
            fx::IncomingRequest r;
            r.declared_name = small_text(in);
            r.safety_delay = std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 10000));
            return r;
        }
        case 6: return fx::RequestClosed{};
        case 7: return fx::SessionStarted{small_text(in), permission_set(in), small_text(in), small_text(in)};
        case 8: return fx::JoinRequest{};
        case 9: return fx::JoinRequestClosed{};
        case 10: {
            fx::Roster r;
            for (int i = in.ConsumeIntegralInRange<int>(0, 3); i > 0; --i) r.participants.push_back({small_text(in), "n", false});
            if (in.ConsumeBool()) r.controller = small_text(in);
            return r;
        }
        case 11: return fx::ControlRequested{small_text(in), small_text(in)};
        case 12: return fx::SasList{{host::core::SasEntry{}}};
        case 13: return fx::PermissionsChanged{permission_set(in)};
        case 14: return fx::LocalControlChanged{in.ConsumeBool()};
        case 15: return fx::PausedChanged{in.ConsumeBool()};
        case 16: {
            fx::ChatMessage m;
            m.message.id = small_text(in);
            m.message.status = static_cast<chat::Status>(in.ConsumeIntegralInRange<int>(0, 2));
            m.from_host = in.ConsumeBool();
            return m;
        }
        case 17: return fx::RemoteTyping{in.ConsumeBool()};
        case 18: return fx::RecordingRequested{small_text(in)};
        case 19: return fx::RecordingRequestClosed{};
        case 20: return fx::RecordingState{in.ConsumeBool()};
        case 21: return fx::PrivacyChanged{std::nullopt, in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
        case 22: {
            fx::SessionEnded e;
            for (int i = in.ConsumeIntegralInRange<int>(0, 3); i > 0; --i) e.recap.push_back({"p", "n", small_text(in)});
            return e;
        }
        case 23: return fx::ScreenAvailability{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
        case 24: return fx::ScreenPermission{in.ConsumeIntegral<std::uint8_t>()};
        case 25: return fx::TrustedRows{};
        case 26: return fx::PasswordLifetime{in.ConsumeIntegralInRange<std::uint8_t>(0, 2)};
        case 27: return fx::AccessDefaults{permission_set(in), in.ConsumeBool()};
        case 28: return fx::AllowExec{in.ConsumeBool()};
        default: return fx::SessionCodeUnavailable{};
    }
}

UiMessage message(FuzzedDataProvider& in, const UiState& s) {
    const auto kind = in.ConsumeIntegralInRange<int>(0, 73);
    switch (kind) {
        case 0: return msg::SetLanguage{in.ConsumeIntegral<std::uint8_t>()};
        case 2: return msg::SetTheme{static_cast<settings::ThemeMode>(in.ConsumeIntegralInRange<int>(0, 2))};
        case 3: return msg::SystemThemeChanged{in.ConsumeBool()};
        case 4: return msg::Copy{static_cast<CopyTarget>(in.ConsumeIntegralInRange<int>(0, 4))};
        case 5: return msg::SetPasswordKind{in.ConsumeIntegralInRange<std::uint8_t>(0, 1)};
        case 13: return msg::TogglePermission{permission(in)};
        case 17: return msg::AnswerJoin{in.ConsumeBool()};
        case 19: return msg::KickParticipant{small_text(in)};
        case 20: return msg::GrantControl{small_text(in)};
        case 22: return msg::DenyControlRequest{small_text(in)};
        case 23: return msg::ToggleSessionPermission{permission(in)};
        case 32: return msg::ChatDraftChanged{small_text(in)};
        case 45: return msg::ServiceSetupFinished{in.ConsumeBool()};
        case 46: return msg::UpdateCheckFinished{in.ConsumeBool() ? std::optional<UpdateOffer>(offer(in)) : std::nullopt};
        case 51: return msg::UpdateProgress{in.ConsumeIntegral<std::uint8_t>()};
        case 52: {
            msg::UpdateFinished f;
            if (in.ConsumeBool()) f.error = small_text(in);
            f.manual = in.ConsumeBool();
            return f;
        }
        case 53: return msg::SetRating{in.ConsumeIntegralInRange<std::uint64_t>(0, 4), in.ConsumeIntegral<std::uint8_t>()};
        case 54: {
            std::string comment = small_text(in);
            if (in.ConsumeBool()) comment = std::string(in.ConsumeIntegralInRange<int>(990, 1010), 'x') + comment;
            return msg::SetRatingComment{comment, in.ConsumeIntegralInRange<std::uint64_t>(0, 4)};
        }
        case 56: return msg::RequestPermission{static_cast<PlatformPermission>(in.ConsumeIntegralInRange<int>(0, 1))};
        case 57: return msg::OpenPermissionSettings{static_cast<PlatformPermission>(in.ConsumeIntegralInRange<int>(0, 1))};
        case 60: return msg::SetMaskCopied{in.ConsumeBool()};
        case 61: return msg::SetPasswordLifetime{static_cast<settings::PasswordLifetime>(in.ConsumeIntegralInRange<int>(0, 2))};
        case 62: return msg::SetRequireApproval{in.ConsumeBool()};
        case 63: return msg::SetAllowExec{in.ConsumeBool()};
        case 64: return msg::ToggleDefaultPermission{in.ConsumeBool(), permission(in)};
        case 65: return msg::AskRevokeTrusted{small_text(in)};
        case 68: {
            // Mostly forward by up to a few seconds; now and then a large jump or a step back.
            auto step = std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(-500, 3000));
            if (in.ConsumeIntegralInRange<int>(0, 15) == 0) step *= 40;
            return msg::Tick{s.now + step};
        }
        case 69: return msg::Backend{backend_update(in)};
        // Out-of-range values too: the reducer ignores them.
        case 70: return msg::ShowAsking{static_cast<AskingCard>(in.ConsumeIntegralInRange<int>(0, 3))};
        case 72: return msg::ShowSettingsSection{static_cast<SettingsSection>(in.ConsumeIntegralInRange<int>(0, 5))};
        default: {
            // The messages without a payload, built by their index.
            UiMessage m;
            auto build = [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((I == static_cast<std::size_t>(kind) ? (m = std::variant_alternative_t<I, UiMessage>{}, 0) : 0), ...);
            };
            build(std::make_index_sequence<74>{});
            return m;
        }
    }
}

// Whether the message's guard fails in state `s`, so that it must change nothing.
bool must_be_ignored(const UiState& s, const UiMessage& m) {
    const bool no_session = !s.session;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, msg::ToggleSessionPermission> || std::is_same_v<T, msg::TogglePause> ||
                          std::is_same_v<T, msg::ToggleLocalControl> || std::is_same_v<T, msg::ToggleChat> ||
                          std::is_same_v<T, msg::ChatDraftChanged> || std::is_same_v<T, msg::ToggleDock> ||
                          std::is_same_v<T, msg::ToggleDockCollapsed> || std::is_same_v<T, msg::DockPressed> ||
                          std::is_same_v<T, msg::ShowParticipants>)
                return no_session;
            else if constexpr (std::is_same_v<T, msg::DockMoved> || std::is_same_v<T, msg::DockReleased>)
                return no_session || !s.session->dock_pressed;
            else if constexpr (std::is_same_v<T, msg::SendChat>)
                return no_session || text::trim_whitespace(s.session->chat_draft).empty();
            else if constexpr (std::is_same_v<T, msg::AllowRecording> || std::is_same_v<T, msg::DenyRecording>)
                return no_session || !s.session->recording_request;
            else if constexpr (std::is_same_v<T, msg::AnswerJoin> || std::is_same_v<T, msg::RefuseJoin>)
                return !s.join_request;
            else if constexpr (std::is_same_v<T, msg::AcceptRequest> || std::is_same_v<T, msg::AcceptViewOnly>)
                return !s.pending_request || accept_countdown(s) > 0;
            else if constexpr (std::is_same_v<T, msg::TogglePermission>)
                return !s.pending_request;
            else if constexpr (std::is_same_v<T, msg::SetRating> || std::is_same_v<T, msg::SetRatingComment>)
                return !s.recap || x.index >= s.recap->ratings.size();
            else if constexpr (std::is_same_v<T, msg::CheckForUpdates>)
                return true;
            else if constexpr (std::is_same_v<T, msg::ShowAsking>)
                return no_session || x.card > AskingCard::Recording;
            else if constexpr (std::is_same_v<T, msg::ShowSettingsSection>)
                return x.section > SettingsSection::Service;
            else if constexpr (std::is_same_v<T, msg::Backend>) {
                // Roster to PrivacyChanged (10..21) only concern a running session.
                const auto k = x.update.index();
                return no_session && k >= 10 && k <= 21;
            } else
                return false;
        },
        m);
}

void check_state(const UiState& s, const UiState& before) {
    check(s.language < language_count, "language within the tables");
    check(s.settings_section <= SettingsSection::Service, "a settings section the panel has");
    check(!s.session || !s.session->asking_first || *s.session->asking_first <= AskingCard::Recording, "a card that asks");
    check(!(std::holds_alternative<update::Ready>(s.update_state) && s.screen == Screen::Home),
          "a ready update at the home screen restarts at once");
    check(!std::holds_alternative<update::Restarting>(before.update_state) ||
              std::holds_alternative<update::Restarting>(s.update_state),
          "restarting is final");
    if (auto* d = std::get_if<update::Downloading>(&s.update_state)) check(d->percent <= 100, "percent at most 100");
    if (s.recap) {
        check(s.recap->ratings.size() == s.recap->technicians.size(), "one rating per technician");
        for (const auto& r : s.recap->ratings) {
            check(r.stars <= 5, "stars at most 5");
            check(text::count_scalars(r.comment) <= 1000, "comment at most 1000 characters");
        }
    }
    if (s.session) check(!(s.session->chat_open && s.session->dock_collapsed), "an open chat is never collapsed");
    if (s.clipboard_clear_at) check(*s.clipboard_clear_at > s.now, "a due clipboard clearing is done at the tick");
    if (auto offer = resume_offer(s)) check(offer->seconds_left > 0, "an offered session has time left");
    if (s.pending_request) {
        const auto delay_ms = s.pending_request->safety_delay.count();
        check(accept_countdown(s) <= static_cast<std::uint64_t>((delay_ms + 999) / 1000), "countdown within the delay");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    UiState state = new_ui_state(in.ConsumeIntegral<std::uint8_t>(), settings::ThemeMode::System,
                                 Instant{} + 1000s, in.ConsumeIntegral<std::uint8_t>());
    state.service_state = static_cast<ServiceState>(in.ConsumeIntegralInRange<int>(0, 3));
    state.can_install_update = in.ConsumeBool();
    int restarts = 0;
    while (in.remaining_bytes() > 0) {
        UiMessage m = message(in, state);
        const UiState before = state;
        const bool ignored = must_be_ignored(state, m);
        const bool is_tick = std::holds_alternative<msg::Tick>(m);
        const Effects effects = apply_event(state, std::move(m));
        for (const auto& e : effects) restarts += std::holds_alternative<effect::RestartAfterUpdate>(e);
        check(restarts <= 1, "at most one restart");
        if (ignored) {
            check(effects.empty(), "an ignored message has no effect");
            check(state == before, "an ignored message changes nothing");
        }
        if (!is_tick) check(state.now == before.now, "only a tick moves the clock");
        check_state(state, before);
    }
    return 0;
}
