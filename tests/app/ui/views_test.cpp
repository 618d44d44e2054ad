// The window's screens read as a person reads them: which screen and title bar show for a state,
// the texts and the enabled controls, right-to-left mirroring where it is visible, and texts a
// peer chose drawn as isolates.
#include <gtest/gtest.h>

#include <map>

#include "app/language.hpp"
#include "app/ui/canvas/programs.hpp"
#include "app/ui/canvas/svg.hpp"
#include "app/ui/translations.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/window_form.hpp"
#include "fixtures.hpp"
#include "view_walk.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;
using ui::kit::Size;

constexpr std::size_t open_settings = 11, accept = 14, view_only = 15, reject = 16, grant = 20, kick = 19;
constexpr std::size_t minimise = 37, close_window = 38, drag = 36, dock_pressed = 39;
constexpr std::size_t ask_revoke = 65, confirm_revoke = 66, enable_service = 44;
constexpr std::size_t request_permission = 56, open_permission_settings = 57;

const ui::kit::Palette english = ui::kit::palette_for(false, 2);
const ui::kit::Palette arabic = ui::kit::palette_for(false, 0);

UiState with_request(std::chrono::milliseconds delay) {
    UiState s = fresh();
    s.custom_title_bar = true;
    backend(s, request(delay));
    return s;
}

TEST(MainView, ChoosesTheScreenAndTheTitleBarButtons) {
    struct Case {
        const char* name;
        void (*prepare)(UiState&);
        std::vector<std::size_t> present;
        std::vector<std::size_t> absent;
    };
    const std::vector<Case> cases = {
        {"home", [](UiState&) {}, {open_settings, minimise, close_window, drag}, {}},
        {"settings", [](UiState& s) { s.settings_open = true; }, {minimise, close_window}, {open_settings}},
        {"permissions", [](UiState& s) { s.permissions_open = true; s.screen_permission = 0; }, {minimise}, {open_settings}},
        {"permissions not applicable", [](UiState& s) { s.permissions_open = true; s.screen_permission = 2; },
         {open_settings}, {}},
        {"docked session", [](UiState& s) { backend(s, app::fx::SessionStarted{"Alice", {}, "c1", "Alice"}); },
         {26 /* stop */, 35 /* collapse */}, {minimise, close_window, open_settings}},
        {"collapsed dock", [](UiState& s) {
             backend(s, app::fx::SessionStarted{"Alice", {}, "c1", "Alice"});
             s.session->dock_collapsed = true;
         },
         {dock_pressed}, {minimise, 26}},
    };
    for (const Case& c : cases) {
        UiState s = fresh();
        s.custom_title_bar = true;
        c.prepare(s);
        const ViewWalk walk(ui::main_view(s));
        for (std::size_t k : c.present) EXPECT_GE(walk.count(k), 1u) << c.name << " lacks " << k;
        for (std::size_t k : c.absent) EXPECT_EQ(walk.count(k), 0u) << c.name << " has " << k;
    }
}

TEST(MainView, ThemeFollowsTheSystemOnlyWhenAskedTo) {
    UiState s = fresh();
    for (auto [theme, system_dark, dark] : std::vector<std::tuple<settings::ThemeMode, bool, bool>>{
             {settings::ThemeMode::System, true, true}, {settings::ThemeMode::System, false, false},
             {settings::ThemeMode::Light, true, false}, {settings::ThemeMode::Dark, false, true}}) {
        s.theme = theme;
        s.system_dark = system_dark;
        EXPECT_EQ(ui::window_is_dark(s), dark);
        EXPECT_EQ(ui::window_theme(s).background, dark ? canvas::rgb(0x0f1623) : canvas::rgb(0xf3f4f6));
    }
}

TEST(MainView, RightToLeftPutsTheTitleBarButtonsOnTheLeft) {
    UiState s = fresh();
    s.custom_title_bar = true;
    const auto ltr = button_centres(ui::main_view(s), {576, 720});
    s.language = 0;
    const auto rtl = button_centres(ui::main_view(s), {576, 720});
    EXPECT_GT(ltr.at(close_window).x, ltr.at(minimise).x);
    EXPECT_GT(ltr.at(minimise).x, ltr.at(open_settings).x);
    EXPECT_LT(rtl.at(close_window).x, rtl.at(minimise).x);
    EXPECT_LT(rtl.at(minimise).x, rtl.at(open_settings).x);
    EXPECT_LT(rtl.at(close_window).x, 46);
}

TEST(IncomingRequest, AcceptWaitsForTheSafetyDelayRoundedUp) {
    struct Case {
        std::chrono::milliseconds elapsed;
        const char* label;
    };
    for (const Case& c : {Case{0ms, "Accept in 3 s"}, Case{999ms, "Accept in 3 s"}, Case{1000ms, "Accept in 2 s"},
                          Case{2999ms, "Accept in 1 s"}, Case{3000ms, "Accept"}, Case{9000ms, "Accept"}}) {
        UiState s = with_request(3000ms);
        s.now = s.request_since + c.elapsed;
        const ViewWalk walk(ui::main_view(s));
        const bool open = std::string(c.label) == "Accept";
        EXPECT_TRUE(walk.has_text(c.label)) << c.elapsed.count();
        EXPECT_EQ(walk.count(accept), open ? 1u : 0u) << c.elapsed.count();
        EXPECT_EQ(walk.count(view_only), open ? 1u : 0u) << c.elapsed.count();
        EXPECT_EQ(walk.count(reject), 1u) << "decline works at once";
    }
}

// Through the safety delay both answers that accept look alike, not yet pressable as Accept's
// count-down shows (View only as much as Accept), and say what they will send once open; Decline
// looks and works as ever.
TEST(IncomingRequest, BothAcceptingAnswersLookNotYetPressableThroughTheDelay) {
    for (const bool dark : {false, true}) {
        UiState s = with_request(3000ms);
        s.theme = dark ? settings::ThemeMode::Dark : settings::ThemeMode::Light;
        s.now = s.request_since + 1000ms;
        const ui::kit::Palette p = ui::palette_of(s);
        std::vector<const ui::kit::Button*> buttons;
        const auto walk = [&](const auto& self, const ui::kit::Element& e) -> void {
            if (const auto* b = std::get_if<ui::kit::Button>(&e.node)) buttons.push_back(b);
            if (const auto* choice = std::get_if<ui::kit::FirstThatFits>(&e.node)) return self(self, choice->alternatives.front());
            for (const auto& child : ui::kit::children_of(e)) self(self, child);
        };
        const ui::kit::Element view = ui::incoming_request_view(s, p);
        walk(walk, view);
        std::vector<std::size_t> counting;
        for (const ui::kit::Button* b : buttons) {
            const ViewWalk label(b->content.front());
            // As the painter asks: a button without a press is drawn disabled.
            const auto look = b->style(b->on_press ? ui::style::ButtonStatus::Active : ui::style::ButtonStatus::Disabled);
            if (b->opens_to) {
                counting.push_back(b->opens_to->index());
                EXPECT_FALSE(b->on_press);
                EXPECT_EQ(look.background, p.neutral) << label.texts.front();
                const auto* text = std::get_if<ui::kit::Text>(&std::get<ui::kit::Container>(b->content.front().node).content.front().node);
                if (!text) {  // Accept's label sits in a row
                    const auto& row = std::get<ui::kit::Row>(std::get<ui::kit::Container>(b->content.front().node).content.front().node);
                    text = &std::get<ui::kit::Text>(row.children.back().node);
                }
                EXPECT_EQ(text->colour, p.text_muted) << label.texts.front();
            } else if (b->on_press && b->on_press->index() == reject) {
                EXPECT_EQ(look.background, p.surface);
            }
        }
        EXPECT_EQ(counting, (std::vector<std::size_t>{accept, view_only}));
    }
}

TEST(IncomingRequest, RelayedShowsSixWordsInTwoRowsDirectShowsTheAddress) {
    UiState relayed = with_request(0ms);
    relayed.pending_request->verification_words = {"magnet", "yellow", "tiger", "sandal", "beacon", "acorn"};
    const ViewWalk r(ui::incoming_request_view(relayed, english));
    for (const char* w : {"magnet", "yellow", "tiger", "sandal", "beacon", "acorn"}) EXPECT_TRUE(r.has_text(w)) << w;
    EXPECT_TRUE(r.has_text("Announced ID:"));
    // Two rows of three: "tiger" ends the first row, "sandal" starts the second below it.
    const auto at = text_corners(ui::incoming_request_view(relayed, english), {576, 720});
    EXPECT_EQ(at.at("magnet").y, at.at("tiger").y);
    EXPECT_LT(at.at("magnet").x, at.at("tiger").x);
    EXPECT_GT(at.at("sandal").y, at.at("tiger").y);
    EXPECT_EQ(at.at("sandal").y, at.at("acorn").y);

    UiState direct = with_request(0ms);
    direct.pending_request->address = "192.0.2.7";
    const ViewWalk d(ui::incoming_request_view(direct, english));
    EXPECT_TRUE(d.has_text_containing("192.0.2.7"));
    EXPECT_FALSE(d.has_text("magnet"));
    EXPECT_FALSE(d.has_text("Announced ID:"));
    EXPECT_TRUE(d.has_text("Announced name:"));
}

TEST(IncomingRequest, NoPendingRequestIsAnEmptyScreen) {
    UiState s = fresh();
    s.screen = Screen::IncomingRequest;
    EXPECT_TRUE(ViewWalk(ui::incoming_request_view(s, english)).texts.empty());
}

TEST(IncomingRequest, APeerNameCannotReorderTheTextAroundIt) {
    UiState s = with_request(0ms);
    // A right-to-left override and an unterminated isolate in the declared name.
    s.pending_request->declared_name = "Ali\u202Ece\u2067 support";
    const ViewWalk walk(ui::incoming_request_view(s, english));
    const std::string expected = "\u2068Alice support\u2069";
    EXPECT_TRUE(walk.has_text(expected));
    for (const auto& t : walk.texts) EXPECT_EQ(t.find("\u202E"), std::string::npos) << t;
    EXPECT_EQ(ui::isolated(""), "\u2068\u2069");
}

TEST(IncomingRequest, ExecBoxOnlyWhenAllowedAndNeverTheAssistant) {
    for (bool exec : {false, true}) {
        UiState s = with_request(0ms);
        s.allow_exec = exec;
        const ViewWalk walk(ui::incoming_request_view(s, english));
        EXPECT_EQ(walk.has_text("Run commands"), exec);
        EXPECT_TRUE(walk.has_text("Receive files"));
        EXPECT_EQ(walk.count(13 /* toggle permission */), exec ? 3u : 2u);
    }
}

TEST(DeclaredIdentityRow, MirrorsInRightToLeft) {
    const auto row = ui::declared_identity_row(arabic, "caption", "");
    const ViewWalk walk(row);
    ASSERT_EQ(walk.texts.size(), 3u);
    EXPECT_EQ(walk.texts.back(), "caption:");  // badge first, caption last
}

// The colon after a caption as each language writes it: French alone puts a space before it.
TEST(DeclaredIdentityRow, TheColonFollowsTheLanguage) {
    const ui::kit::Palette french = ui::kit::palette_for(false, 1);
    EXPECT_EQ(ViewWalk(ui::declared_identity_row(english, "Announced name", "Bob")).texts.front(), "Announced name:");
    EXPECT_EQ(ViewWalk(ui::declared_identity_row(french, "Nom annoncé", "Bob")).texts.front(), "Nom annoncé :");
    UiState s = with_request(0ms);
    s.pending_request->display_name = "Acme";
    EXPECT_TRUE(ViewWalk(ui::main_view(s)).has_text("Authenticated account / organization: \u2068Acme\u2069"));
    s.language = 1;
    EXPECT_TRUE(ViewWalk(ui::main_view(s)).has_text_containing(" : \u2068Acme\u2069"));
}

TEST(HomeScreen, PresenceAndIdStatusTexts) {
    struct Case {
        std::uint8_t presence, id_status;
        bool credentials;
        std::vector<const char*> shown;
        bool retry;
    };
    const std::vector<Case> cases = {
        {0, 0, true, {"Online — reachable by your ID", "Ready — waiting for a connection"}, false},
        {1, 1, false, {"Connecting to the service…", "Connecting to the Zanur service…", "ID not available"}, false},
        {2, 2, true, {"Offline — not reachable by your ID"}, true},
        {7, 9, true, {"Offline — not reachable by your ID"}, true},
        {0, 3, true, {"The Zanur service is busy for a moment. Retrying automatically."}, false},
        {0, 0, false, {"Connecting to the Zanur service…"}, false},
    };
    for (const Case& c : cases) {
        UiState s = fresh();
        s.presence = c.presence;
        s.id_status = c.id_status;
        if (c.credentials) s.credentials = app::fx::Identity{"123 456 789", "abcdefgh"};
        const ViewWalk walk(ui::home_view(s, english));
        for (const char* t : c.shown) EXPECT_TRUE(walk.has_text(t)) << t;
        EXPECT_EQ(walk.count(10 /* retry */), c.retry ? 1u : 0u) << int(c.id_status);
        EXPECT_TRUE(walk.has_text(c.credentials ? "abcd·efgh" : "----"));
    }
}

// Beside the password, in every language, the home says that a new one comes after each session
// (and when its lifetime runs out first), as the host renews it: the password given for one
// session does not open another.
TEST(HomeScreen, ThePasswordSaysItIsRenewedAfterEachSession) {
    const std::string french = ui::translate(1, "pwRenewalLaunch");
    for (Language l = 0; l < language_count; ++l) {
        UiState s = fresh();
        backend(s, app::fx::Identity{"123 456 789", "abcdefgh", std::nullopt});
        for (const auto& [lifetime, minutes] : {std::pair{settings::PasswordLifetime::FiveMinutes, "5"},
                                                std::pair{settings::PasswordLifetime::ThirtyMinutes, "30"},
                                                std::pair{settings::PasswordLifetime::PerLaunch, ""}}) {
            s.password_lifetime = lifetime;
            const std::string said = *minutes ? ui::translate_with(l, "pwRenewal", "t", minutes) : ui::translate(l, "pwRenewalLaunch");
            const ViewWalk walk(ui::home_view(s, ui::kit::palette_for(false, l)));
            EXPECT_TRUE(walk.has_text(said)) << app::language_codes[l] << " " << said;
            if (*minutes) {
                EXPECT_NE(said.find(minutes), std::string::npos) << app::language_codes[l];
            }
        }
        // Said in the language itself, not in the French of the fallback table.
        if (l != 1) {
            EXPECT_NE(ui::translate(l, "pwRenewalLaunch"), french) << app::language_codes[l];
        }
    }
}

TEST(HomeScreen, SessionCodeCountdownAndCopiedLabel) {
    UiState s = fresh();
    s.password_kind = 1;
    s.temp_code = ui::TempCode{"123 456", 600};
    s.temp_code_since = t0;
    s.now = t0 + 10s;
    EXPECT_TRUE(ViewWalk(ui::home_view(s, english)).has_text("Valid for 9:50"));
    s.now = t0 + 700s;
    EXPECT_TRUE(ViewWalk(ui::home_view(s, english)).has_text("Valid for 0:00"));
    s.copied_at = s.now - 1999ms;
    s.copied_by = msg::Copy{CopyTarget::TempCode, true};
    EXPECT_TRUE(ViewWalk(ui::home_view(s, english)).has_text("Copied"));
    s.copied_at = s.now - 2s;
    EXPECT_TRUE(ViewWalk(ui::home_view(s, english)).has_text("Copy code"));
}

// Offline the host has no ID: the ID's row shows the connection address the local network reaches
// the host by and its copy button copies it (with no address it has nothing to copy and is not
// pressable); "ID and password" copies what exists (the password, after the address when there is
// one), its label says so before and after the press, in the language's own list.
TEST(HomeScreen, WithoutAnIdTheButtonsSayAndCopyWhatExists) {
    constexpr std::size_t copy = 4;
    struct Case {
        std::optional<std::string> direct;
        CopyTarget target;
        std::optional<std::string> copied;  // none: nothing goes to the clipboard
        const char* before;                  // the copy-both button's label before the press
        const char* after;                   // and after it
    };
    const Case cases[] = {
        {"192.0.2.7:21118", CopyTarget::IdAndPassword, "192.0.2.7:21118\npw", "Copy address and password",
         "Copied · Connection address, Temporary password"},
        {std::nullopt, CopyTarget::IdAndPassword, "pw", "Copy password", "Copied · Temporary password"},
        // The icons' copies: the main button keeps its label (the icon pressed says it copied).
        {"192.0.2.7:21118", CopyTarget::Id, "192.0.2.7:21118", "Copy address and password", "Copy address and password"},
        {std::nullopt, CopyTarget::Id, std::nullopt, "Copy password", "Copy password"},
        {"192.0.2.7:21118", CopyTarget::Password, "pw", "Copy address and password", "Copy address and password"},
    };
    for (const Case& c : cases) {
        UiState s = fresh();
        backend(s, app::fx::Identity{std::string(app::fx::unknown_id), "pw", c.direct});
        tick(s, 3s);
        const ViewWalk before(ui::home_view(s, english));
        EXPECT_TRUE(before.has_text(c.before)) << c.before;
        EXPECT_FALSE(before.has_text("Copy ID and password"));
        EXPECT_EQ(before.has_text("192.0.2.7:21118") && before.has_text("Connection address"), c.direct.has_value());
        // The ID's copy, the password's and the main button; without an address the ID's is off.
        EXPECT_EQ(before.count(copy), c.direct ? 3u : 2u);
        const Effects fx = apply_event(s, msg::Copy{c.target, c.target == CopyTarget::IdAndPassword});
        if (c.copied) {
            ASSERT_EQ(kinds(fx), std::vector<std::size_t>{kind_clipboard});
            EXPECT_EQ(std::get<effect::WriteClipboard>(fx[0]).text, *c.copied);
        } else {
            EXPECT_TRUE(fx.empty());
        }
        EXPECT_TRUE(ViewWalk(ui::home_view(s, english)).has_text(c.after)) << c.after;
    }
    // In Arabic the list of what was copied is joined by the Arabic comma.
    UiState s = fresh();
    backend(s, app::fx::Identity{std::string(app::fx::unknown_id), "pw", "192.0.2.7:21118"});
    apply_event(s, msg::Copy{CopyTarget::IdAndPassword, true});
    const std::string label = ui::translate(0, "copied") + " · " + ui::translate(0, "directAddress") + "\u060c " +
                              ui::translate(0, "tempPassword");
    EXPECT_TRUE(ViewWalk(ui::home_view(s, arabic)).has_text(label)) << label;
}

// A session code asked for without the service is refused: the code's tab says so under its
// button, once, even where the ID's line says the same.
TEST(HomeScreen, ACodeThatCannotBeHadIsSaidOnceUnderItsButton) {
    const std::string unreachable = "Zanur service unreachable. Check your Internet connection: the local network address still works.";
    for (const std::uint8_t id_status : {std::uint8_t{0}, std::uint8_t{2}}) {
        UiState s = fresh();
        s.credentials = app::fx::Identity{"123 456 789", "abcdefgh"};
        s.id_status = id_status;
        s.password_kind = 1;
        apply_event(s, msg::RequestTempCode{});
        const auto said = [&] {
            const ViewWalk walk(ui::home_view(s, english));
            return std::count(walk.texts.begin(), walk.texts.end(), unreachable);
        };
        EXPECT_EQ(said(), id_status == 2 ? 1 : 0);
        backend(s, app::fx::SessionCodeUnavailable{});
        EXPECT_EQ(said(), 1) << int(id_status);
        const ViewWalk walk(ui::home_view(s, english));
        const auto button = std::find(walk.texts.begin(), walk.texts.end(), "Generate a session code");
        ASSERT_NE(button, walk.texts.end());
        EXPECT_EQ(*(button + 1), unreachable) << "right under the button";
        apply_event(s, msg::RequestTempCode{});  // asked again: said again only if refused again
        EXPECT_EQ(said(), id_status == 2 ? 1 : 0);
    }
}

// While the service is online, a code it has not given in time is said to be on its way (the
// application asks again), on the home and in the dock: not the offline text.
TEST(HomeScreen, OnlineARefusedCodeSaysTheServiceIsBusy) {
    const std::string busy = "The Zanur service is busy for a moment. Retrying automatically.";
    const std::string unreachable = "Zanur service unreachable. Check your Internet connection: the local network address still works.";
    UiState s = fresh();
    s.credentials = app::fx::Identity{"123 456 789", "abcdefgh"};
    s.id_status = 0;
    s.presence = 0;
    s.password_kind = 1;
    backend(s, app::fx::SessionCodeUnavailable{});
    const ViewWalk home(ui::home_view(s, english));
    EXPECT_TRUE(home.has_text(busy));
    EXPECT_FALSE(home.has_text(unreachable));
    backend(s, app::fx::SessionStarted{"Alice", access::PermissionSet{}, "c1", "Alice"});
    backend(s, app::fx::SessionCodeUnavailable{});
    const ViewWalk dock(ui::docked_session_view(s, english));
    EXPECT_TRUE(dock.has_text(busy));
    EXPECT_FALSE(dock.has_text(unreachable));
}

// The session code's tab speaks of "this session code" only once there is one: before (offline, or
// before the person asked for one) its button to generate one stands alone under the title.
TEST(HomeScreen, TheCodesTabSpeaksOfACodeOnlyWhereThereIsOne) {
    const std::string give = ui::translate(2, "subtitleCode"), hint = ui::translate(2, "tempCodeHint");
    for (const std::uint8_t id_status : {std::uint8_t{0}, std::uint8_t{2}}) {
        UiState s = fresh();
        s.credentials = app::fx::Identity{"123 456 789", "abcdefgh"};
        s.id_status = id_status;
        s.password_kind = 1;
        const auto speaks_of_a_code = [&] {
            const ViewWalk walk(ui::home_view(s, english));
            EXPECT_EQ(walk.has_text(give), walk.has_text(hint)) << int(id_status);
            return walk.has_text(give);
        };
        EXPECT_FALSE(speaks_of_a_code()) << int(id_status);
        backend(s, app::fx::SessionCodeUnavailable{});
        EXPECT_FALSE(speaks_of_a_code()) << int(id_status);
        backend(s, app::fx::SessionCode{"123 456 789", 600});
        EXPECT_TRUE(speaks_of_a_code()) << int(id_status);
        backend(s, app::fx::SessionCode{});
        EXPECT_FALSE(speaks_of_a_code()) << int(id_status);
        // The password's tab says what to give as before.
        s.password_kind = 0;
        EXPECT_TRUE(ViewWalk(ui::home_view(s, english)).has_text(ui::translate(2, "subtitle")));
    }
}

TEST(HomeScreen, UpdateBannerByStatus) {
    UiState s = fresh();
    s.update_state = ui::update::Downloading{{}, 42};
    EXPECT_TRUE(ViewWalk(ui::home_view(s, english)).has_text("Downloading the update… 42%"));
    s.update_state = ui::update::Failed{{}, "disk full"};
    const ViewWalk failed(ui::home_view(s, english));
    EXPECT_TRUE(failed.has_text("disk full"));
    EXPECT_EQ(failed.count(48 /* install */), 1u);
    EXPECT_EQ(failed.count(49 /* dismiss */), 1u);
    s.update_state = ui::update::Ready{};
    const ViewWalk ready(ui::home_view(s, english));
    EXPECT_EQ(ready.count(48) + ready.count(49) + ready.count(50), 0u);
}

TEST(ViewTexts, ClockAndMinuteTexts) {
    for (auto [s, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {0, "00:00"}, {7, "00:07"}, {3599, "59:59"}, {3600, "01:00:00"}, {360000, "100:00:00"}}) {
        EXPECT_EQ(ui::clock_text(s), text);
    }
    for (auto [s, text] : std::vector<std::pair<std::uint64_t, std::string>>{{0, "0:00"}, {65, "1:05"}, {300, "5:00"}}) {
        EXPECT_EQ(ui::minutes_text(s), text);
    }
}

TEST(SessionScreen, BannerSwitchesAndFingerprints) {
    UiState s = in_session();
    s.session->dock_mode = false;
    s.now = s.session->started_at + 3600s;
    s.allow_exec = false;
    ViewWalk walk(ui::main_view(s));
    EXPECT_TRUE(walk.has_text("01:00:00"));
    EXPECT_TRUE(walk.has_text_containing("controlled by"));
    EXPECT_EQ(walk.count(23 /* session permission */), 2u);
    s.allow_exec = true;
    s.session->paused = true;
    s.session->fingerprints = {host::core::SasEntry{1, "p1", "Alice", {"a", "b", "c", "d", "e", "f"}, "1234 5678 9012"},
                               host::core::SasEntry{2, "p2", "Bob", {"g", "h", "i", "j", "k", "l"}, "0000 1111 2222"}};
    walk = ViewWalk(ui::main_view(s));
    EXPECT_TRUE(walk.has_text("Session paused"));
    EXPECT_EQ(walk.count(23), 3u);
    EXPECT_TRUE(walk.has_text("a  b  c  d  e  f"));
    EXPECT_TRUE(walk.has_text("With \u2068Bob\u2069"));
    s.session->fingerprints.pop_back();
    EXPECT_FALSE(ViewWalk(ui::main_view(s)).has_text_containing("With "));
}

// The banner, the header and the status lines name whoever holds control now, read from the
// same roster as the participants card, through every change of control.
TEST(SessionScreen, BannerAndHeaderNameWhoeverControlsNow) {
    struct Step {
        const char* name;
        std::vector<host::core::RosterEntry> roster;
        std::optional<std::string> controller;
        bool local = false;
        const char* banner;   // full screen
        const char* shown;    // the name line, full screen and dock
        const char* line;     // the status line
        std::vector<std::string> control;  // the full screen's buttons about control
    };
    // Taking control back has one name, whichever button offers it.
    const std::string take_back = "Take back control", reclaim = take_back, give_back = "Give control back to the technician";
    const std::vector<Step> steps = {
        {"before the roster", {}, std::nullopt, false, "Session in progress, controlled by \u2068Alice\u2069",
         "\u2068Alice\u2069", "The technician is in control", {take_back}},
        {"Alice alone", {{"1", "Alice", true}}, "1", false, "Session in progress, controlled by \u2068Alice\u2069",
         "\u2068Alice\u2069", "The technician is in control", {take_back}},
        // Taking control back is offered once, by the participants card, in one wording.
        {"Bob joins to watch", {{"1", "Alice", true}, {"2", "Bob", false}}, "1", false,
         "Session in progress, controlled by \u2068Alice\u2069", "\u2068Alice\u2069", "The technician is in control", {reclaim}},
        {"Bob is given control", {{"1", "Alice", false}, {"2", "Bob", true}}, "2", false,
         "Session in progress, controlled by \u2068Bob\u2069", "\u2068Bob\u2069", "The technician is in control", {reclaim}},
        // Nobody to take it back from.
        {"control taken back", {{"1", "Alice", false}, {"2", "Bob", false}}, std::nullopt, false, "Session in progress",
         "\u2068Alice\u2069", "You are in control", {}},
        {"the local user takes control", {{"1", "Alice", false}, {"2", "Bob", true}}, "2", true, "Session in progress",
         "\u2068Bob\u2069", "You are in control", {give_back}},
    };
    UiState s = in_session();
    for (const Step& step : steps) {
        if (!step.roster.empty()) backend(s, app::fx::Roster{step.roster, step.controller});
        backend(s, app::fx::LocalControlChanged{step.local});
        s.session->dock_mode = false;
        const ViewWalk full(ui::main_view(s));
        EXPECT_TRUE(full.has_text(step.banner)) << step.name;
        EXPECT_EQ(full.has_text_containing("controlled by"), std::string(step.banner).find("controlled by") != std::string::npos)
            << step.name;
        EXPECT_TRUE(full.has_text(step.shown)) << step.name;
        EXPECT_TRUE(full.has_text(step.line)) << step.name;
        for (const std::string& label : {take_back, reclaim, give_back}) {
            const bool expected = std::find(step.control.begin(), step.control.end(), label) != step.control.end();
            EXPECT_EQ(full.has_text(label), expected) << step.name << ": " << label;
        }
        s.session->dock_mode = true;
        const ViewWalk docked(ui::main_view(s));
        EXPECT_TRUE(docked.has_text(step.shown)) << step.name;
        EXPECT_TRUE(docked.has_text(step.line)) << step.name;
        for (const char* other : {"\u2068Alice\u2069", "\u2068Bob\u2069"}) {
            if (std::string(other) != step.shown) {
                EXPECT_FALSE(docked.has_text(other)) << step.name << " names " << other;
            }
        }
    }
}

// The icons of the buttons named by their tooltips, in every form of a screen, by name.
std::map<std::string, ui::kit::Icon> named_icons(const ui::kit::Element& root) {
    std::map<std::string, ui::kit::Icon> out;
    const auto first_icon = [](const auto& self, const ui::kit::Element& e) -> const ui::kit::Icon* {
        if (const auto* c = std::get_if<ui::kit::Canvas>(&e.node)) return std::get_if<ui::kit::Icon>(&c->program);
        for (const auto& child : ui::kit::children_of(e))
            if (const auto* icon = self(self, child)) return icon;
        return nullptr;
    };
    const auto visit = [&](const auto& self, const ui::kit::Element& e) -> void {
        if (const auto* b = std::get_if<ui::kit::Button>(&e.node); b && !b->name.empty())
            if (const auto* icon = first_icon(first_icon, e)) out.emplace(b->name, *icon);
        for (const auto& child : ui::kit::children_of(e)) self(self, child);
    };
    visit(visit, root);
    return out;
}

// Where the session screen is short, control is an icon beside Stop: taking it back and handing
// it back each have a picture of their own, named by what it does.
TEST(SessionScreen, EachDirectionOfControlHasAnIconOfItsOwn) {
    UiState s = in_session();
    s.session->dock_mode = false;
    const std::string take_back = "Take back control", give_back = "Give control back to the technician";
    const auto technician_drives = named_icons(ui::main_view(s));
    backend(s, app::fx::LocalControlChanged{true});
    const auto person_drives = named_icons(ui::main_view(s));
    ASSERT_TRUE(technician_drives.count(take_back));
    ASSERT_TRUE(person_drives.count(give_back));
    EXPECT_FALSE(technician_drives.count(give_back));
    EXPECT_FALSE(person_drives.count(take_back));
    const auto drawn = [](const ui::kit::Icon& icon) { return ui::canvas::to_svg(ui::icon::draw(icon, {20, 20}), {20, 20}); };
    EXPECT_NE(drawn(technician_drives.at(take_back)), drawn(person_drives.at(give_back)));
}

TEST(SessionCards, ParticipantsGrantOnlyNonControllersAndEveryoneCanBeRemoved) {
    UiState s = in_session();
    s.session->participants = {{"p1", "Alice", true}};
    EXPECT_FALSE(ui::participants_card(*s.session, english, false, false));
    s.session->participants.push_back({"p2", "Bob", false});
    s.session->controller_id = "nobody-listed";
    const auto card = ui::participants_card(*s.session, english, false, false);
    ASSERT_TRUE(card);
    const ViewWalk walk(*card);
    EXPECT_EQ(walk.count(grant), 1u);
    EXPECT_EQ(walk.count(kick), 2u);
    EXPECT_EQ(walk.count(21 /* reclaim */), 1u);
}

// A technician may ask to record while a recording is under way: the request asks and the
// recording stays said, with its stop, beside it.
TEST(SessionCards, ARecordingRequestLeavesTheRecordingUnderWaySaid) {
    UiState s = in_session();
    s.session->recording = true;
    s.session->recording_request = "Alice";
    const ViewWalk asking(ui::recording_request_card(*s.session, english, true).value());
    EXPECT_EQ(asking.count(27 /* allow */), 1u);
    EXPECT_EQ(asking.count(29 /* stop */), 0u);
    EXPECT_EQ(ViewWalk(ui::recording_card(*s.session, english, true).value()).count(29), 1u);
    EXPECT_EQ(ViewWalk(ui::recording_line(*s.session, english).value()).count(29), 1u);
    s.session->recording = false;
    EXPECT_FALSE(ui::recording_card(*s.session, english, true));
    EXPECT_FALSE(ui::recording_line(*s.session, english));
    s.session->recording_request.reset();
    EXPECT_FALSE(ui::recording_request_card(*s.session, english, true));
}

TEST(DockedPanel, InvitationFollowsTheCodeAndPresence) {
    UiState s = in_session();
    s.presence = 1;
    EXPECT_EQ(ViewWalk(ui::docked_session_view(s, english)).count(6 /* request code */), 0u);
    s.presence = 0;
    EXPECT_EQ(ViewWalk(ui::docked_session_view(s, english)).count(6), 1u);
    s.temp_code = ui::TempCode{"999 888", 125};
    s.temp_code_since = s.now - 5s;
    const ViewWalk with_code(ui::docked_session_view(s, english));
    EXPECT_TRUE(with_code.has_text("Valid for 2:00"));
    EXPECT_EQ(with_code.count(4 /* copy */), 1u);
}

// The dock grows for what it shows before anything in it scrolls, as far as the screen's free
// area lets it: two technicians and a join request are laid out whole in a dock taller than its
// form's 354, and in a free area 400 high it takes those 400 and its cards give way.
TEST(DockedPanel, GrowsForWhatItShowsWithinTheFreeArea) {
    UiState s = in_session();
    s.presence = 0;
    EXPECT_EQ(ui::window_size_in(s, {1920, 1080}, FakeMeasurer{}), ui::window_size_for(s)) << "nothing to grow for";
    backend(s, app::fx::Roster{{{"1", "Alice", false}, {"2", "Bob", true}}, "2"});
    host::core::RequestView join;
    join.name = "Carol";
    join.label = "device:1";
    backend(s, app::fx::JoinRequest{join});
    const ui::WindowSize grown = ui::window_size_in(s, {1920, 1080}, FakeMeasurer{});
    EXPECT_EQ(grown.width, 300);
    EXPECT_GT(grown.height, ui::window_size_for(s).height);
    // Laid out in that size the panel takes its designed form, the first of its forms.
    const ui::kit::Element panel = ui::main_view(s);
    const ui::kit::Node at_grown = ui::kit::layout(panel, {grown.width, grown.height}, FakeMeasurer{});
    const ui::kit::Node& forms = at_grown.children.at(0).children.at(1).children.at(0);
    EXPECT_GT(forms.children.at(0).bounds.height, 0);
    EXPECT_EQ(ui::window_size_in(s, {1920, 400}, FakeMeasurer{}), (ui::WindowSize{300, 400}));
    const ui::kit::Node at_400 = ui::kit::layout(panel, {300, 400}, FakeMeasurer{});
    EXPECT_EQ(at_400.children.at(0).children.at(1).children.at(0).children.at(0).bounds.height, 0) << "the cards give way";
}

TEST(ChatPanel, BubblesSitByDirectionAndCarryTheirLines) {
    UiState s = in_session();
    auto incoming = chat("r1", false);
    incoming.sender_name = "Alice";
    auto outgoing = chat("c1", true, chat::Status::Read);
    outgoing.sender_name = "Me";
    s.session->chat_messages = {incoming, outgoing};
    const ViewWalk walk(ui::chat_panel(*s.session, english, false));
    EXPECT_TRUE(walk.has_text("\u2068Alice\u2069"));
    EXPECT_FALSE(walk.has_text("\u2068Me\u2069"));
    EXPECT_TRUE(walk.has_text("Read"));
    ASSERT_EQ(walk.inputs.size(), 1u);
    EXPECT_EQ(walk.inputs.front().on_change("typed").index(), 32u);

    // Outgoing on the reading end: right in English, left in Arabic.
    s.session->chat_messages[0].message.text = "incoming";
    s.session->chat_messages[1].message.text = "outgoing";
    const auto ltr = text_corners(ui::chat_panel(*s.session, english, false), {300, 400});
    const auto rtl = text_corners(ui::chat_panel(*s.session, arabic, false), {300, 400});
    EXPECT_GT(ltr.at("outgoing").x, ltr.at("incoming").x);
    EXPECT_LT(rtl.at("outgoing").x, rtl.at("incoming").x);
    s.session->chat_messages.clear();
    s.session->peer_typing = true;
    const ViewWalk empty(ui::chat_panel(*s.session, english, false));
    EXPECT_TRUE(empty.has_text("No messages yet"));
    EXPECT_TRUE(empty.has_text("The technician is typing…"));
}

// The history's scroller runs down its right edge; no bubble reaches into its lane, whichever
// side the reading direction puts it on.
TEST(ChatPanel, NoBubbleRunsUnderTheScroller) {
    UiState s = in_session();
    for (int i = 0; i < 12; ++i) {
        auto m = chat("m" + std::to_string(i), i % 2 == 0);
        m.message.text = "a message long enough to take the whole width of a bubble, twice over";
        s.session->chat_messages.push_back(m);
    }
    for (const ui::kit::Palette& p : {english, arabic}) {
        const ui::kit::Element panel = ui::chat_panel(*s.session, p, false);
        const ui::kit::Node layout = ui::kit::layout(panel, {340, 400}, FakeMeasurer{});
        // The panel: a container around a column of the history's scroll area and the input row.
        const ui::kit::Node& column = layout.children.at(0);
        const ui::kit::Node& area = column.children.at(0);
        const auto& scroll = std::get<ui::kit::Scroll>(
            std::get<ui::kit::Column>(std::get<ui::kit::Container>(panel.node).content.front().node).children.front().node);
        ASSERT_GT(area.children.at(0).bounds.height, area.bounds.height) << "the history scrolls";
        const float lane = area.bounds.width - scroll.bar_margin - scroll.bar_width;
        const ui::kit::Node& history = area.children.at(0).children.at(0);
        const float history_x = area.children.at(0).children.at(0).bounds.x;
        int right_side = 0;
        for (const ui::kit::Node& row : history.children) {
            const ui::kit::Node& bubble = row.children.at(0);
            const float right = history_x + row.bounds.x + bubble.bounds.x + bubble.bounds.width;
            EXPECT_LE(right, lane + 0.5f) << (p.rtl ? "arabic" : "english");
            if (right > lane - 20) ++right_side;
        }
        EXPECT_EQ(right_side, 6) << "half the bubbles sit on the right";
    }
}

// The panel shows one section at a time, by its tab: the remembered controllers' tab while there
// are some, the service's while it is offered; a section no longer offered gives way to the first.
TEST(SettingsPanel, SectionsFollowTheState) {
    constexpr std::size_t show_section = 72;
    UiState s = fresh();
    ViewWalk walk(ui::settings_panel(s, english));
    EXPECT_EQ(walk.count(show_section), 3u);  // general, access, password
    EXPECT_TRUE(walk.has_text("Hide copied password"));
    EXPECT_FALSE(walk.has_text("Ask for my approval on every connection"));
    s.settings_section = ui::SettingsSection::Service;  // not offered: the first section
    EXPECT_TRUE(ViewWalk(ui::settings_panel(s, english)).has_text("Hide copied password"));

    s.trusted_controllers = {{"id1", "Alice", "01/02/2026"}, {"id2", "Bob", "03/04/2026"}};
    s.revoke_candidate = "id2";
    s.service_state = ui::ServiceState::SetupRunning;
    EXPECT_EQ(ViewWalk(ui::settings_panel(s, english)).count(show_section), 5u);
    s.settings_section = ui::SettingsSection::Trusted;
    walk = ViewWalk(ui::settings_panel(s, english));
    EXPECT_TRUE(walk.has_text("Remembered controllers"));
    EXPECT_EQ(walk.count(ask_revoke), 2u);
    EXPECT_EQ(walk.count(confirm_revoke), 1u);
    EXPECT_EQ(walk.count(enable_service), 0u);
    s.settings_section = ui::SettingsSection::Service;
    walk = ViewWalk(ui::settings_panel(s, english));
    EXPECT_TRUE(std::count(walk.disabled_labels.begin(), walk.disabled_labels.end(), "Install the service"));
    s.revoke_candidate = "nobody";
    s.service_state = ui::ServiceState::SetupFailed;
    walk = ViewWalk(ui::settings_panel(s, english));
    EXPECT_EQ(walk.count(enable_service), 1u);
    EXPECT_TRUE(walk.has_text("Installation was declined or failed."));
    s.settings_section = ui::SettingsSection::Trusted;
    EXPECT_EQ(ViewWalk(ui::settings_panel(s, english)).count(confirm_revoke), 0u);
    s.settings_section = ui::SettingsSection::Access;
    EXPECT_TRUE(ViewWalk(ui::settings_panel(s, english)).has_text("Ask for my approval on every connection"));
    // The password's lifetime says that a password serves one session.
    s.settings_section = ui::SettingsSection::Password;
    walk = ViewWalk(ui::settings_panel(s, english));
    EXPECT_TRUE(walk.has_text_containing("good for one session"));
    EXPECT_TRUE(walk.has_text("No time limit"));
}

// The language is one row that names the language chosen; pressed, it opens the list, where
// exactly one chip is selected, and choosing closes it.
TEST(SettingsPanel, TheLanguageIsOneRowThatOpensTheList) {
    constexpr std::size_t set_language = 0, system_language = 1, toggle_list = 71;
    UiState s = fresh();
    s.settings_open = true;
    ViewWalk walk(ui::settings_panel(s, english));
    EXPECT_EQ(walk.count(toggle_list), 1u);
    EXPECT_EQ(walk.count(set_language) + walk.count(system_language), 0u);
    EXPECT_TRUE(walk.has_text("English"));
    apply_event(s, msg::ToggleLanguageList{});
    for (bool follows : {true, false}) {
        s.language_follows_system = follows;
        walk = ViewWalk(ui::settings_panel(s, english));
        EXPECT_EQ(walk.count(set_language), 19u);
        EXPECT_EQ(walk.count(system_language), 1u);
        EXPECT_EQ(walk.has_text("System · English"), follows);
    }
    apply_event(s, msg::SetLanguage{1});
    EXPECT_FALSE(s.language_list_open);
    EXPECT_EQ(ViewWalk(ui::settings_panel(s, ui::kit::palette_for(false, 1))).count(set_language), 0u);
}

// A card folded to a line comes first when its line is pressed, and stays first only while it
// waits: the others follow in their order.
TEST(SessionCards, AFoldedCardThatAsksComesFirstWhileItWaits) {
    UiState s = in_session();
    backend(s, app::fx::ControlRequested{"c1", "Alice"});
    backend(s, app::fx::RecordingRequested{"Alice"});
    const auto first_answers = [&] {
        const auto cards = ui::cards_that_ask(s, ui::palette_of(s), true, ui::CardsShown::FirstWhole);
        return cards.empty() ? std::size_t{0} : ViewWalk(cards.front()).enabled.front();
    };
    constexpr std::size_t grant = 20, allow_recording = 27;
    EXPECT_EQ(first_answers(), grant);
    apply_event(s, msg::ShowAsking{AskingCard::Recording});
    EXPECT_EQ(s.session->asking_first, AskingCard::Recording);
    EXPECT_EQ(first_answers(), allow_recording);
    apply_event(s, msg::ShowAsking{static_cast<AskingCard>(7)});  // no such card
    EXPECT_EQ(s.session->asking_first, AskingCard::Recording);
    const auto folded = ViewWalk(ui::cards_that_ask(s, english, true, ui::CardsShown::FirstWhole).back());
    EXPECT_EQ(folded.count(70 /* show asking */), 1u);
    EXPECT_TRUE(folded.has_text("Control request"));
    apply_event(s, msg::AllowRecording{});
    EXPECT_EQ(first_answers(), grant);
}

// The recap names everyone who took part, as its ratings ask about each of them.
TEST(RecapScreen, NamesEveryTechnicianWhoTookPart) {
    UiState s = fresh();
    s.screen = Screen::Recap;
    s.recap = ui::Recap{"Alice", {{"p1", "Alice", "t"}}, 60, access::PermissionSet{}, {ui::Rating{}}};
    EXPECT_TRUE(ViewWalk(ui::recap_view(s, english)).has_text("\u2068Alice\u2069"));
    s.recap->technicians.push_back({"p2", "Bob", "t"});
    s.recap->ratings.emplace_back();
    EXPECT_TRUE(ViewWalk(ui::recap_view(s, english)).has_text("\u2068Alice\u2069, \u2068Bob\u2069"));
    EXPECT_TRUE(ViewWalk(ui::recap_view(s, arabic)).has_text("\u2068Alice\u2069\u060c \u2068Bob\u2069"));
}

TEST(RecapScreen, DurationPermissionsAndCommentCounter) {
    UiState s = fresh();
    s.screen = Screen::Recap;
    s.recap = ui::Recap{"Alice", {{"p1", "Alice", "t"}}, 3599, access::PermissionSet{}, {ui::Rating{}}};
    ViewWalk walk(ui::recap_view(s, english));
    EXPECT_TRUE(walk.has_text_containing("59:59"));
    EXPECT_TRUE(walk.has_text("None"));
    EXPECT_EQ(walk.count(53 /* set rating */), 5u);
    s.recap->permissions.insert(access::Permission::Files);
    s.recap->permissions.insert(access::Permission::Exec);
    std::string arabic_letters;
    for (int i = 0; i < 899; ++i) arabic_letters += "\u0628";
    s.recap->ratings[0].comment = arabic_letters;
    walk = ViewWalk(ui::recap_view(s, english));
    EXPECT_TRUE(walk.has_text("Receive files · Run commands"));
    EXPECT_FALSE(walk.has_text_containing("/ 1000"));
    s.recap->ratings[0].comment += "\u0628";
    EXPECT_TRUE(ViewWalk(ui::recap_view(s, english)).has_text("900 / 1000"));
    s.recap->technicians.clear();
    walk = ViewWalk(ui::recap_view(s, english));
    EXPECT_EQ(walk.count(53), 0u);
    EXPECT_EQ(walk.count(55 /* done */), 1u);
}

TEST(PermissionsScreen, CardsAndTheBottomButton) {
    UiState s = fresh();
    s.screen_permission = 1;
    s.accessibility_permission = 1;
    ViewWalk walk(ui::permissions_view(s, english));
    EXPECT_TRUE(walk.has_text("Continue"));
    EXPECT_EQ(walk.count(request_permission), 0u);
    s.accessibility_permission = 0;
    const auto root = ui::permissions_view(s, english);
    walk = ViewWalk(root);
    EXPECT_TRUE(walk.has_text("Later"));
    EXPECT_EQ(walk.count(request_permission), 1u);
    EXPECT_EQ(walk.count(open_permission_settings), 1u);
    s.screen_permission = 2;
    EXPECT_TRUE(ViewWalk(ui::permissions_view(s, english)).texts.empty());
}

TEST(PermissionsScreen, MessagesCarryTheCardKind) {
    const ViewWalk screen(ui::permission_card(english, 0, 1, 0, "perm.screen", "perm.screenHint"));
    const ViewWalk access(ui::permission_card(english, 1, 0, 1, "perm.accessibility", "perm.accessibilityHint"));
    // The kinds live in the message payloads.
    auto kind_of = [](const ui::kit::Element& root) {
        std::optional<ui::PlatformPermission> found;
        struct W {
            std::optional<ui::PlatformPermission>& found;
            void visit(const ui::kit::Element& e) {
                if (const auto* b = std::get_if<ui::kit::Button>(&e.node); b && b->on_press) {
                    if (const auto* m = std::get_if<ui::msg::RequestPermission>(&*b->on_press)) found = m->kind;
                }
                for (const auto& c : ui::kit::children_of(e)) visit(c);
            }
        } w{found};
        w.visit(root);
        return found;
    };
    EXPECT_EQ(kind_of(ui::permission_card(english, 0, 1, 0, "perm.screen", "perm.screenHint")),
              ui::PlatformPermission::ScreenRecording);
    EXPECT_EQ(kind_of(ui::permission_card(english, 1, 0, 1, "perm.accessibility", "perm.accessibilityHint")),
              ui::PlatformPermission::Accessibility);
    EXPECT_EQ(screen.count(request_permission), 1u);
    EXPECT_EQ(access.count(request_permission), 1u);
}

}  // namespace
}  // namespace zanur::test
