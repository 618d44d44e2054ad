#include <gtest/gtest.h>

#include "app/console/console.hpp"
#include "app/console/options.hpp"

namespace zanur::console {
namespace {

access::PermissionSet set_of(std::initializer_list<access::Permission> ps) {
    access::PermissionSet s;
    for (auto p : ps) s.insert(p);
    return s;
}

TEST(ConsoleOptions, ReadsEveryArgumentInOrder) {
    struct Case {
        std::vector<std::string> args;
        bool help, unattended;
        access::PermissionSet allow;
    };
    const Case cases[] = {
        {{"cli"}, false, false, {}},
        {{"--console", "-h"}, true, false, {}},
        {{"cli", "--unattended", "--allow", "files,exec"}, false, true, set_of({access::Permission::Files, access::Permission::Exec})},
        {{"--allow", "files,, none , exec ,"}, false, false, set_of({access::Permission::Files, access::Permission::Exec})},
        {{"--allow=clipboard,ai"}, false, false, set_of({access::Permission::Clipboard, access::Permission::Ai})},
        {{"--allow=files", "--allow="}, false, false, {}},  // a later list replaces, even empty
        {{"--allow", "exec", "--allow=files"}, false, false, set_of({access::Permission::Files})},
        {{"--help", "xx", "--demo"}, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto o = parse_options(c.args);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->help, c.help);
        EXPECT_EQ(o->unattended, c.unattended);
        EXPECT_EQ(o->allow, c.allow);
    }
}

// The error says what is wrong in the console's language.
TEST(ConsoleOptions, FaultyListsStopTheReadingWithTheirText) {
    struct Case {
        std::vector<std::string> args;
        std::string french, english;
    };
    const Case cases[] = {
        {{"cli", "--allow"}, "--allow attend une liste", "--allow expects a list"},
        {{"--allow", "Files"}, "permission inconnue : Files (files, clipboard, ai, exec)",
         "unknown permission: Files (files, clipboard, ai, exec)"},
        {{"--allow", "--unattended"}, "permission inconnue : --unattended (files, clipboard, ai, exec)",
         "unknown permission: --unattended (files, clipboard, ai, exec)"},
        {{"--allow=files, sudo "}, "permission inconnue : sudo (files, clipboard, ai, exec)",
         "unknown permission: sudo (files, clipboard, ai, exec)"},
        {{"--help", "--allow=x"}, "permission inconnue : x (files, clipboard, ai, exec)",
         "unknown permission: x (files, clipboard, ai, exec)"},
    };
    for (const Case& c : cases) {
        auto o = parse_options(c.args);
        ASSERT_FALSE(o);
        EXPECT_EQ(display_text(o.error(), app::ConsoleLanguage::French), c.french);
        EXPECT_EQ(display_text(o.error(), app::ConsoleLanguage::English), c.english);
    }
}

struct Captured {
    std::string out, err;
    bool app_made = false;
    ConsoleHooks hooks(app::ConsoleLanguage lang) {
        ConsoleHooks h;
        h.language = [lang] { return lang; };
        h.stdin_is_terminal = [] { return false; };
        h.make_app = [this](app::ConsoleOverride) -> std::unique_ptr<app::AppDriver> {
            app_made = true;
            return nullptr;
        };
        h.out = [this](std::string_view t) { out += t; };
        h.err = [this](std::string_view t) { err += t; };
        h.now = [] { return Instant{}; };
        h.sleep = [](std::chrono::milliseconds) {};
        h.watch_signals = false;
        h.read_stdin = false;
        return h;
    }
};

TEST(RunConsole, HelpPrintsTheUsageOnStandardOutputAndStartsNothing) {
    for (auto lang : {app::ConsoleLanguage::French, app::ConsoleLanguage::English}) {
        Captured c;
        const std::vector<std::string> args{"cli", "--help"};
        EXPECT_EQ(run_console(args, c.hooks(lang)), 0);
        EXPECT_EQ(c.out, std::string(app::usage_text(lang)) + "\n");
        EXPECT_TRUE(c.err.empty());
        EXPECT_FALSE(c.app_made);
    }
}

TEST(RunConsole, AnOptionErrorGoesToStandardErrorWithTheUsageAndExitCode2) {
    Captured c;
    const std::vector<std::string> args{"--console", "-h", "--allow"};
    EXPECT_EQ(run_console(args, c.hooks(app::ConsoleLanguage::English)), 2);
    EXPECT_EQ(c.err, "--allow expects a list\n" + std::string(app::usage_text(app::ConsoleLanguage::English)) + "\n");
    EXPECT_TRUE(c.out.empty());
    EXPECT_FALSE(c.app_made);
}

}  // namespace
}  // namespace zanur::console
