// The set-ups, languages and states the layout sweep lays every screen out in. The session screen
// and the dock are generated as every combination of what can be under way at once; the screens
// before and after a session are listed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ui/fixtures.hpp"
#include "app/ui/window_form.hpp"

namespace zanur::test::sweep {

using namespace ui_fixture;

// ---- the set-ups ----

struct Monitor {
    const char* name;
    ui::WindowSize free_area;  // in logical pixels
    float scale;               // device pixels per logical pixel, for the pictures
    bool smallest = false;
};
inline constexpr Monitor monitors[] = {{"1366x768-150", {910, 512}, 1.5f},
                                       {"1280x720-panel", {1280, 680}, 1},
                                       {"1280x720-panel-150", {853, 453}, 1.5f, true},
                                       {"1920x1080", {1920, 1080}, 1}};

struct Language {
    ui::Language index;
    const char* code;
    settings::ThemeMode theme;
};
inline constexpr Language languages[] = {{2, "en", settings::ThemeMode::Light},
                                         {1, "fr", settings::ThemeMode::Light},
                                         {0, "ar", settings::ThemeMode::Dark},
                                         {16, "vi", settings::ThemeMode::Light}};

// ---- building blocks of the states ----

inline constexpr const char* direct_address = "192.0.2.2:21118";
inline constexpr const char* technician = "Camille Marchetti-Lefèvre";
inline constexpr const char* second = "Seconde technicienne";
inline constexpr const char* third = "Troisième technicien";

inline UiState base(const Language& language, bool online) {
    UiState s = fresh();
    s.custom_title_bar = true;
    s.language = language.index;
    s.theme = language.theme;
    backend(s, app::fx::Identity{online ? "123 456 789" : std::string(app::fx::unknown_id), "abcdefgh", direct_address});
    s.id_status = online ? 0 : 2;
    s.presence = online ? 0 : 2;
    return s;
}

inline void with_update(UiState& s) { s.update_state = ui::update::Available{ui::UpdateOffer{"1.0.42", "", {}}}; }

// `waited`: the time since the request came; by default past its safety delay.
inline void requested(UiState& s, std::optional<std::string> account, std::optional<std::string> address,
                      std::chrono::milliseconds waited = 6s) {
    auto r = request(5000ms);
    r.declared_name = technician;
    r.verification_words = {"avocado", "umbrella", "blossom", "fountain", "lobster", "whisker"};  // long ones of the list
    r.display_name = std::move(account);
    r.address = std::move(address);
    backend(s, r);
    tick(s, waited);  // past the delay, the answers are open
}

inline void in_a_session(UiState& s) {
    backend(s, app::fx::SessionStarted{"Camille", access::PermissionSet{}, "1", technician});
}

// A second technician, who has control; with a third, who watches beside the first.
inline void more_technicians(UiState& s, int technicians) {
    std::vector<host::core::RosterEntry> roster{{"1", technician, false}, {"2", second, true}};
    if (technicians >= 3) roster.push_back({"3", third, false});
    backend(s, app::fx::Roster{std::move(roster), "2"});
}

inline void chat_open(UiState& s) {
    s.session->chat_open = true;
    for (const char* text : {"Bonjour, je vois votre écran.", "Pouvez-vous ouvrir le panneau de configuration ?",
                             "Merci, je m'en occupe."}) {
        app::fx::ChatMessage m = chat(text, false);
        m.message.text = text;
        m.sender_name = "Camille";
        s.session->chat_messages.push_back(m);
    }
}

inline void asks_to_join(UiState& s) {
    host::core::RequestView join;
    join.label = "device:9f2c";
    join.name = "Seconde technicienne";
    backend(s, app::fx::JoinRequest{join});
}

inline void recap_of(UiState& s, std::size_t technicians) {
    app::fx::SessionEnded e;
    e.label = technician;
    e.duration_s = 754;
    const char* names[] = {technician, second};
    for (std::size_t i = 0; i < technicians; ++i) e.recap.push_back({std::to_string(i + 1), names[i], "t"});
    backend(s, e);
}

struct State {
    std::string name;
    bool online;
    std::function<void(UiState&)> make;
    // Pictured on the smallest set-up even when it keeps every rule (drawing costs most of the
    // sweep's time): the screens before and after a session, the session's combinations of at
    // most one card asking, and the three cards asking at once beside the chat; and the screen
    // its line to the participants and permissions brings, for the session screen with the chat
    // and one card asking.
    bool pictured = true;
    bool brought_pictured = false;
    // Where rule (l) is tried under the sanitizers (small_screen_rules_qtest.cpp).
    bool second_presses_under_sanitizers = false;
};

// ---- the screens before and after a session ----

inline std::vector<State> other_states() {
    return {
        {"home-offline", false, [](UiState&) {}},
        {"home-online", true, [](UiState&) {}},
        {"home-connecting", false, [](UiState& s) { s.id_status = 1; s.presence = 1; }},
        {"home-code", true, [](UiState& s) { s.password_kind = 1; backend(s, app::fx::SessionCode{"123 456 789", 600}); }},
        {"home-code-refused", true, [](UiState& s) { s.password_kind = 1; backend(s, app::fx::SessionCodeUnavailable{}); }},
        {"home-update", true, with_update},
        {"home-update-offline", false, with_update},
        {"request-relayed", true, [](UiState& s) { requested(s, std::nullopt, std::nullopt); }},
        {"request-verified", true, [](UiState& s) { requested(s, "Acme Support", std::nullopt); }},
        {"request-direct", true, [](UiState& s) { requested(s, std::nullopt, "192.0.2.7"); }},
        {"request-counting-down", true, [](UiState& s) { requested(s, std::nullopt, std::nullopt, 2s); }},
        {"recap-one", true, [](UiState& s) { in_a_session(s); recap_of(s, 1); }},
        {"recap-two", true, [](UiState& s) { in_a_session(s); more_technicians(s, 2); recap_of(s, 2); }},
        {"settings", true, [](UiState& s) { s.settings_open = true; }},
        {"settings-languages", true, [](UiState& s) { s.settings_open = true; s.language_list_open = true; }},
        {"settings-access", true, [](UiState& s) { s.settings_open = true; s.settings_section = ui::SettingsSection::Access; }},
        {"settings-password", true, [](UiState& s) { s.settings_open = true; s.settings_section = ui::SettingsSection::Password; }},
        {"settings-remembered", true,
         [](UiState& s) {
             s.settings_open = true;
             s.settings_section = ui::SettingsSection::Trusted;
             s.trusted_controllers = {{"c1", technician, "03/11/2026"}, {"c2", second, "17/11/2026"}};
             s.revoke_candidate = "c2";
         }},
        {"settings-service", true,
         [](UiState& s) {
             s.settings_open = true;
             s.service_state = ui::ServiceState::SetupFailed;
             s.settings_section = ui::SettingsSection::Service;
         }},
    };
}

// ---- the session screen and the dock: every combination ----

enum class Code { None, Given, Refused };

struct SessionCase {
    bool docked = true;
    bool chat = false;
    int technicians = 1;  // beyond the first, a second who has control and a third who watches
    bool join = false;
    bool recording_request = false;
    bool control_request = false;
    Code code = Code::None;
    bool recording = false;

    std::string name() const {
        std::string n = docked ? "dock" : "session";
        n += technicians == 1 ? "-one" : technicians == 2 ? "-two" : "-three";
        if (chat) n += "-chat";
        if (join) n += "-join";
        if (recording_request) n += "-recreq";
        if (control_request) n += "-ctlreq";
        if (code == Code::Given) n += "-code";
        if (code == Code::Refused) n += "-refused";
        if (recording) n += "-rec";
        return n;
    }

    bool pictured() const {
        const int asking = (join ? 1 : 0) + (recording_request ? 1 : 0) + (control_request ? 1 : 0);
        if (technicians == 3) return !docked && asking == 1 && join && !recording;
        if (asking == 3) return chat && code == Code::None && !recording;
        return asking <= 1 && (code == Code::None || (asking == 0 && !chat && !recording));
    }
    bool brought_pictured() const {
        const int asking = (join ? 1 : 0) + (recording_request ? 1 : 0) + (control_request ? 1 : 0);
        return !docked && chat && asking == 1 && code == Code::None && !recording;
    }

    void make(UiState& s) const {
        in_a_session(s);
        if (technicians > 1) more_technicians(s, technicians);
        if (chat) chat_open(s);
        if (recording) backend(s, app::fx::RecordingState{true});
        if (control_request) {
            // The technician without control asks for it: the viewer beside the one in control,
            // or the only one once the person took control back.
            if (technicians == 1) backend(s, app::fx::LocalControlChanged{true});
            backend(s, app::fx::ControlRequested{"1", technician});
        }
        if (recording_request) backend(s, app::fx::RecordingRequested{technician});
        if (join) asks_to_join(s);
        if (code == Code::Given) backend(s, app::fx::SessionCode{"123 456 789", 600});
        if (code == Code::Refused) backend(s, app::fx::SessionCodeUnavailable{});
        s.session->dock_mode = docked;
    }
};

inline std::vector<SessionCase> session_cases() {
    std::vector<SessionCase> out;
    // A third technician adds a row to the participants: tried without a session code, which
    // only the dock shows and which the other counts of technicians try.
    for (const bool docked : {true, false})
        for (const bool chat : {false, true})
            for (const int technicians : {1, 2, 3})
                for (const bool join : {false, true})
                    for (const bool recording_request : {false, true})
                        for (const bool control_request : {false, true})
                            for (const Code code : {Code::None, Code::Given, Code::Refused})
                                for (const bool recording : {false, true})
                                    if (technicians < 3 || code == Code::None)
                                        out.push_back({docked, chat, technicians, join, recording_request, control_request, code,
                                                       recording});
    return out;
}

inline std::vector<State> all_states() {
    std::vector<State> out = other_states();
    for (const SessionCase& c : session_cases())
        out.push_back({c.name(), true, [c](UiState& s) { c.make(s); }, c.pictured(), c.brought_pictured(),
                       c.technicians >= 2 && c.code == Code::None && !c.recording});
    return out;
}

}  // namespace zanur::test::sweep
