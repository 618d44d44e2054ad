#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/entry.hpp"
#include "app/language.hpp"

namespace zanur::app {
namespace {

// An entry whose every outside effect is recorded.
struct World {
    std::map<std::string, std::string> env{{"DISPLAY", ":0"}};
    std::set<std::string> live_displays{":0"};  // X names and Wayland socket paths that answer
    std::uint8_t probe = app::probe_no_service;
    int probes = 0;
    bool local_system = false;
    std::optional<std::vector<std::string>> service_args, console_args;
    std::optional<BootOptions> boot;
    WindowResult window;
    std::vector<std::string> errors;
    std::optional<std::vector<std::string>> restarted;
    std::optional<std::string> restart_failure;
    std::optional<ConsoleLanguage> diagnostics_language;

    EntryHooks hooks() {
        EntryHooks h;
        h.checks.probe_installed_service = [this] {
            ++probes;
            return probe;
        };
        h.checks.is_local_system = [this] { return local_system; };
        h.checks.dispatch_cli = [this](std::span<const std::string> a) {
            service_args.emplace(a.begin(), a.end());
            return 7;
        };
        h.run_console = [this](std::span<const std::string> a) {
            console_args.emplace(a.begin(), a.end());
            return 3;
        };
        h.run_window = [this](const BootOptions& b) {
            boot = b;
            return window;
        };
        h.env = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        h.display_reach.x_opens = [this](const std::string& name) { return live_displays.count(name) > 0; };
        h.display_reach.wayland_answers = [this](const std::string& path) { return live_displays.count(path) > 0; };
        h.executable_path = [] { return std::filesystem::path("/nonexistent/zanur-support"); };
        h.clean_update_leftovers = [](const std::filesystem::path&) {};
        h.open_settings_store = [] { return std::make_shared<settings::MemorySettingsStore>(); };
        h.restart = [this](const std::filesystem::path&, std::span<const std::string> a) {
            restarted.emplace(a.begin(), a.end());
            return restart_failure;
        };
        h.restore_previous = [](const std::filesystem::path&) -> std::optional<std::string> { return "restauré"; };
        h.write_error = [this](std::string_view l) { errors.emplace_back(l); };
        h.set_diagnostics_language = [this](ConsoleLanguage l) { diagnostics_language = l; };
        return h;
    }
    int run(std::vector<std::string> args) { return gui_main(args, hooks()); }
};

TEST(ModeDispatch, ServiceOnlyAsTheFirstArgumentThenConsoleAnywhere) {
    World w;
    EXPECT_EQ(w.run({"--service", "setup", "cli"}), 7);
    EXPECT_EQ(w.service_args, (std::vector<std::string>{"setup", "cli"}));
    EXPECT_FALSE(w.console_args);

    World second;
    EXPECT_EQ(second.run({"fr", "--service", "--console"}), 3);
    EXPECT_FALSE(second.service_args);
    EXPECT_EQ(second.console_args, (std::vector<std::string>{"fr", "--service", "--console"}));

    World exact;
    (void)exact.run({"CLI", "--console=1"});
    EXPECT_FALSE(exact.console_args);
    EXPECT_TRUE(exact.boot);
}

TEST(ModeDispatch, TheInstalledCopyRunByItsServiceReturnsAtOnce) {
    World w;
    w.probe = app::probe_installed_running;
    EXPECT_EQ(w.run({}), 0);
    EXPECT_FALSE(w.boot);

    for (auto skip : {std::vector<std::string>{"--no-service"}, std::vector<std::string>{"--demo"}}) {
        World s;
        s.probe = app::probe_installed_running;
        EXPECT_EQ(s.run(skip), 0);
        EXPECT_EQ(s.probes, 0);
        ASSERT_TRUE(s.boot);
        EXPECT_FALSE(s.boot->service_offer);
    }
    World env;
    env.env["ZANUR_NO_SERVICE"] = "";  // present, even empty
    (void)env.run({});
    EXPECT_EQ(env.probes, 0);
    EXPECT_FALSE(env.boot->service_offer);

    World offer;
    (void)offer.run({});
    EXPECT_TRUE(offer.boot->service_offer);
}

TEST(ModeDispatch, WithoutAWindowTheEntryFailsWithItsMessage) {
    World w;
    w.window = WindowResult{false, "no window"};
    EXPECT_EQ(w.run({}), 1);
    EXPECT_EQ(w.errors, (std::vector<std::string>{"no window"}));
}

// Console mode is chosen on its own when no display is named, as the usage text says; the note
// says so, and the console gets the arguments as they were.
TEST(ModeDispatch, WithoutADisplayTheConsoleStarts) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        World shown;
        shown.env = {{name, "x"}, {"XDG_RUNTIME_DIR", "/run"}};
        shown.live_displays = {"x", "/run/x"};
        (void)shown.run({});
        EXPECT_TRUE(shown.boot) << name;
        EXPECT_FALSE(shown.console_args) << name;
    }
    World none;
    none.env = {{"DISPLAY", ""}};  // empty names nothing
    EXPECT_EQ(none.run({"fr", "dark"}), 3);
    EXPECT_FALSE(none.boot);
    EXPECT_EQ(none.console_args, (std::vector<std::string>{"fr", "dark"}));
    ASSERT_EQ(none.errors.size(), 1u);
    EXPECT_NE(none.errors[0].find("DISPLAY"), std::string::npos) << none.errors[0];
    EXPECT_EQ(none.probes, 0) << "like --console, no service probe";
}

// A display that is named but does not answer (a DISPLAY left from a closed ssh session, a
// WAYLAND_DISPLAY whose compositor is gone) starts console mode after one line naming it,
// where the toolkit would have ended the process.
TEST(ModeDispatch, ADisplayThatCannotBeOpenedStartsTheConsole) {
    World stale;
    stale.env = {{"DISPLAY", ":99"}};
    EXPECT_EQ(stale.run({"fr"}), 3);
    EXPECT_FALSE(stale.boot);
    EXPECT_EQ(stale.console_args, (std::vector<std::string>{"fr"}));
    ASSERT_EQ(stale.errors.size(), 1u);
    EXPECT_NE(stale.errors[0].find("DISPLAY=:99"), std::string::npos) << stale.errors[0];
    EXPECT_EQ(stale.probes, 0);

    World live;
    live.env = {{"DISPLAY", ":0"}};
    (void)live.run({});
    EXPECT_TRUE(live.boot);
    EXPECT_TRUE(live.errors.empty());
}

TEST(WindowDisplay, TheDisplaysTheToolkitWouldTryAreTriedFirst) {
    struct Case {
        std::map<std::string, std::string> env;
        std::set<std::string> live;
        std::optional<std::string> failure;  // a part of the line, or none when the window can start
    };
    const std::vector<Case> cases = {
        {{{"DISPLAY", ":0"}}, {":0"}, std::nullopt},
        {{{"DISPLAY", ":99"}}, {":0"}, "(DISPLAY=:99): console mode."},
        // Wayland is tried before X in a Wayland session; either answering is enough.
        {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {"/run/user/7/wayland-1"}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {},
         "(WAYLAND_DISPLAY=wayland-9, DISPLAY is not set)"},
        {{{"WAYLAND_DISPLAY", "/tmp/w"}, {"DISPLAY", ":0"}}, {":0"}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "/tmp/w"}, {"DISPLAY", ":5"}}, {"/tmp/w"}, std::nullopt},
        // Without a runtime folder a relative socket name leads nowhere.
        {{{"WAYLAND_DISPLAY", "wayland-1"}}, {"wayland-1", "/wayland-1"}, "WAYLAND_DISPLAY=wayland-1"},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":3"}, {"XDG_RUNTIME_DIR", "/r"}}, {"/r/wayland-0"}, std::nullopt},
        // QT_QPA_PLATFORM's list is all the toolkit tries; kinds other than X and Wayland are its own.
        {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":99"}}, {}, "(DISPLAY=:99)"},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, {":0"}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "/tmp/w"}}, {"/tmp/w"}, "(DISPLAY=:0)"},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}, {"DISPLAY", ":99"}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const app::EnvironmentReader env = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        app::DisplayReach reach;
        reach.x_opens = [&](const std::string& n) { return c.live.count(n) > 0; };
        reach.wayland_answers = [&](const std::string& p) { return c.live.count(p) > 0; };
        const auto failure = app::window_display_failure(env, reach, app::ConsoleLanguage::English);
        std::string described;
        for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
        ASSERT_EQ(failure.has_value(), c.failure.has_value()) << described << (failure ? *failure : "");
        if (failure) {
            EXPECT_NE(failure->find(*c.failure), std::string::npos) << described << *failure;
            EXPECT_EQ(failure->rfind("[zanur] ", 0), 0u) << *failure;
        }
    }
    const app::EnvironmentReader stale = [](const char* name) -> std::optional<std::string> {
        return std::string_view(name) == "DISPLAY" ? std::optional<std::string>(":99") : std::nullopt;
    };
    app::DisplayReach nothing{[](const std::string&) { return false; }, [](const std::string&) { return false; }};
    EXPECT_EQ(app::window_display_failure(stale, nothing, app::ConsoleLanguage::French),
              "[zanur] la fenêtre ne peut ouvrir aucun écran (DISPLAY=:99) : mode console.");
}

TEST(ModeDispatch, LanguageAndThemeFromTheArguments) {
    World w;
    (void)w.run({"xx", "de", "fr", "light", "dark"});
    EXPECT_EQ(w.boot->language_choice, 11);
    EXPECT_EQ(w.boot->theme_choice, 2);
    World upper;
    (void)upper.run({"FR", "light"});
    EXPECT_EQ(upper.boot->language_choice, no_language);
    EXPECT_EQ(upper.boot->theme_choice, 1);
    EXPECT_EQ(upper.boot->window_title, "Zanur Support");
}

TEST(ModeDispatch, RestartAfterAnUpdate) {
    RESTART_AFTER_UPDATE = 1;
    World system;
    system.local_system = true;
    EXPECT_EQ(system.run({"fr"}), 75);
    EXPECT_FALSE(system.restarted);

    World user;
    EXPECT_EQ(user.run({"fr"}), 0);
    EXPECT_EQ(user.restarted, (std::vector<std::string>{"fr"}));

    World failing;
    failing.restart_failure = "refusé";
    EXPECT_EQ(failing.run({}), 0);
    EXPECT_EQ(failing.errors, (std::vector<std::string>{"[zanur] mise à jour : relance impossible : refusé",
                                                        "[zanur] mise à jour : restauré"}));
    RESTART_AFTER_UPDATE = 0;
}

TEST(UpdateCheck, OffOnlyForOneGiveOrTakeWhiteSpaceOrDemo) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"1", false}, {" 1 ", false}, {"\t1\xE2\x80\x83", false},  // EM SPACE
        {"true", true},       {"01", true}, {"", true},     {"1\xFF", true},
    };
    for (const auto& [value, enabled] : cases) EXPECT_EQ(update_check_enabled({}, value), enabled);
    const std::vector<std::string> demo{"--demo"};
    EXPECT_FALSE(update_check_enabled(demo, std::nullopt));
}

TEST(Language, SystemPreferencesAndStoredLocale) {
    const std::pair<std::vector<std::string>, Language> cases[] = {
        {{"und", "pt_BR"}, 6},     {{"fr-FR"}, 1},       {{"zh-Hans-CN"}, 3}, {{"EN.UTF-8"}, 2},
        {{"C", "C.UTF-8"}, 255},   {{"-fr"}, 255},       {{}, 255},           {{"xx_XX", "nl_NL@euro"}, 18},
    };
    for (const auto& [names, expected] : cases) EXPECT_EQ(detect_language(names), expected);
    settings::MemorySettingsStore store;
    EXPECT_EQ(language_from_settings(store), no_language);
    (void)store.set("locale", "system");
    EXPECT_EQ(language_from_settings(store), no_language);
    (void)store.set("locale", "ja");
    EXPECT_EQ(language_from_settings(store), 12);
}

}  // namespace
}  // namespace zanur::app
