// Console mode in a real terminal: the program runs in a tmux pane, the test types with
// send-keys and reads the screen with capture-pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/usage.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One tmux server of its own, one pane running `zanur-support` with the given arguments. The
// pane's shell writes the exit code to a file when the program ends.
class Terminal {
public:
    // `wrapper` runs before the program (e.g. "xvfb-run -a"); without it there is no display.
    Terminal(const std::string& args, const std::string& lang, const std::string& wrapper = "") {
        static int counter = 0;
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
        dir_ = fs::temp_directory_path() / ("zanur-term-" + tag);
        fs::create_directories(dir_ / "config");
        socket_ = "zanur-test-" + tag;
        exit_file_ = dir_ / "exit";
        const std::string program = std::string(ZANUR_BINARY_DIR) + "/src/app/zanur-support";
        const std::string inner = "env -u DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=" + lang +
                                  " XDG_CONFIG_HOME=" + quote((dir_ / "config").string()) + " " + wrapper + " " + quote(program) +
                                  " " + args + "; echo $? > " + quote(exit_file_.string()) + "; sleep 60";
        run("tmux -L " + socket_ + " -f /dev/null new-session -d -s t -x 220 -y 60 " + quote(inner));
    }
    ~Terminal() {
        run("tmux -L " + socket_ + " kill-server 2>/dev/null");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string screen() { return run("tmux -L " + socket_ + " capture-pane -p -J -S -200 -t t"); }
    void type(const std::string& keys) { run("tmux -L " + socket_ + " send-keys -t t " + keys); }
    void line(const std::string& text) { type("-l " + quote(text) + " && tmux -L " + socket_ + " send-keys -t t Enter"); }

    // Waits (bounded) until the screen holds `text`.
    bool shows(const std::string& text, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The program's exit code once it has ended (bounded wait), else -1.
    int exit_code(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream f(exit_file_);
            int code = -1;
            if (f >> code) return code;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    fs::path dir_;
    fs::path exit_file_;
    std::string socket_;
};

TEST(Terminal, StatusLinesCommandsAndQuit) {
    Terminal t("cli", "C.UTF-8");
    ASSERT_TRUE(t.shows("Zanur Support 1.0.41 — console mode (Ctrl+C to quit)")) << t.screen();
    ASSERT_TRUE(t.shows("ID : --- --- ---    Password : ")) << t.screen();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("Connecting to Zanur…"), std::string::npos);
    EXPECT_NE(screen.find("Service: connecting…"), std::string::npos);
    EXPECT_NE(screen.find("Remote command execution: allowed"), std::string::npos);
    EXPECT_NE(screen.find("Screen sharing unavailable here"), std::string::npos);  // no display

    // The direct address it announces takes connections.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(screen, m, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) << screen;
    boost::asio::io_context ctx;
    boost::asio::ip::tcp::socket s(ctx);
    s.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(m[1]))});

    t.line("pause");
    EXPECT_TRUE(t.shows("Unknown command (help).")) << t.screen();
    t.line("help");
    EXPECT_TRUE(t.shows("Commands: y / n (answer a request)")) << t.screen();

    t.line("quit");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 9s);  // 200 ms pass + 3 + 3 + 2 s at most
    EXPECT_TRUE(t.shows("Stopped.", 2s)) << t.screen();
}

// On an X display the screen is shared: the capture, cursor and input objects of the display
// start with the engine and stop with it.
TEST(Terminal, OnAnXDisplayTheScreenIsShared) {
    Terminal t("cli", "C.UTF-8", "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp'");
    ASSERT_TRUE(t.shows("ID : --- --- ---    Password : ")) << t.screen();
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("Stopped."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Screen sharing unavailable"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[zanur] affichage"), std::string::npos) << screen;
}

TEST(Terminal, CtrlCEndsTheConsoleInOrder) {
    Terminal t("--console", "fr_FR.UTF-8");
    ASSERT_TRUE(t.shows("mode console (Ctrl+C pour quitter)")) << t.screen();
    ASSERT_TRUE(t.shows("Mot de passe : ")) << t.screen();
    t.type("C-c");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
    EXPECT_TRUE(t.shows("Arrêté.", 2s)) << t.screen();
}

TEST(Terminal, HelpAndOptionErrors) {
    Terminal help("cli --help", "C.UTF-8");
    EXPECT_EQ(help.exit_code(10s), 0);
    EXPECT_TRUE(help.shows("(closes the reconnection window of a cut session), msg <text>, quit", 2s)) << help.screen();

    Terminal wrong("cli --allow Files", "C.UTF-8");
    EXPECT_EQ(wrong.exit_code(10s), 2);
    EXPECT_TRUE(wrong.shows("permission inconnue : Files (files, clipboard, ai, exec)", 2s)) << wrong.screen();

    Terminal window("", "C.UTF-8");
    EXPECT_EQ(window.exit_code(10s), 1);
    EXPECT_TRUE(window.shows("the window is not available in this version", 2s)) << window.screen();
}

// The usage text, byte for byte, on standard output.
TEST(Program, HelpPrintsTheUsageExactly) {
    const std::string program = std::string(ZANUR_BINARY_DIR) + "/src/app/zanur-support";
    for (auto [lang, language] : {std::pair{"fr_FR.UTF-8", zanur::app::ConsoleLanguage::French},
                                  {"en_GB.UTF-8", zanur::app::ConsoleLanguage::English}}) {
        const std::string out = run("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=" + std::string(lang) + " " +
                                    quote(program) + " --console --help 2>/dev/null");
        EXPECT_EQ(out, std::string(zanur::app::usage_text(language)) + "\n");
    }
}

}  // namespace
