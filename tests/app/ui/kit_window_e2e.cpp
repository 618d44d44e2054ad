// The kit in a real window under a private Xvfb: xdotool's clicks reach the messages of the
// buttons under the pointer, a press survives the view passes between press and release, and
// the scroll area shows the bottom end of its content until the wheel moves it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fixtures/child_process.hpp"
#include "fixtures/x_server.hpp"

extern char** environ;

namespace zanur::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ButtonSpot {
    int x = 0, y = 0;
    bool operator==(const ButtonSpot&) const = default;
};

class KitWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        folder_ = fs::temp_directory_path() / ("kit-window-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        output_ = (folder_ / "messages").string();
        std::vector<std::string> args = {(fs::path(ZANUR_BINARY_DIR) / "tests" / "app" / "ui_kit_window").string(), output_};
        std::vector<std::string> env = {"DISPLAY=" + server_.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + folder_.string(),
                                        "XDG_RUNTIME_DIR=" + folder_.string()};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("PATH=", 0) == 0 || entry.rfind("LANG=", 0) == 0) env.push_back(entry);
        }
        auto argv = xtest::argv_of(args);
        auto envp = xtest::argv_of(env);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
        // The window is up when it has written where its buttons are and X knows it by its title.
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(100ms)) {
            window_ = first_line(xtest::run_tool(server_.display(), {"xdotool", "search", "--name", "Zanur kit"}));
            if (!window_.empty() && fs::exists(output_ + ".buttons")) break;
        }
        ASSERT_FALSE(window_.empty()) << "the kit window did not appear";
    }
    void TearDown() override {
        xtest::stop_child(pid_);
        fs::remove_all(folder_);
    }

    static std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

    // Where each kind of message's first button is now.
    std::multimap<int, ButtonSpot> buttons() const {
        std::multimap<int, ButtonSpot> spots;
        std::ifstream in(output_ + ".buttons");
        int kind = 0;
        ButtonSpot spot;
        while (in >> kind >> spot.x >> spot.y) spots.emplace(kind, spot);
        return spots;
    }
    // Waits (bounded) until the buttons stop moving: the same places over three view passes.
    void wait_until_still() const {
        auto last = buttons();
        int same = 0;
        for (auto until = std::chrono::steady_clock::now() + 10s; same < 3 && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(150ms);
            auto now = buttons();
            same = now == last ? same + 1 : 0;
            last = std::move(now);
        }
    }
    ButtonSpot spot_of(int kind) const {
        const auto all = buttons();
        const auto it = all.find(kind);
        EXPECT_NE(it, all.end()) << "no button for message " << kind;
        return it == all.end() ? ButtonSpot{} : it->second;
    }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        int status = -1;
        xtest::run_tool(server_.display(), args, &status);
        EXPECT_EQ(status, 0);
    }
    void move_to(ButtonSpot s) { xdotool({"mousemove", "--window", window_, std::to_string(s.x), std::to_string(s.y)}); }

    std::string messages() const {
        std::ifstream in(output_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Waits (bounded) until the window has written `expected` in all.
    bool wait_for_messages(const std::string& expected) const {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(50ms)) {
            if (messages() == expected) return true;
        }
        return messages() == expected;
    }

    xtest::Xvfb server_{1024, 800};
    fs::path folder_;
    std::string output_;
    std::string window_;
    pid_t pid_ = -1;
};

constexpr int accept_kind = 14;
constexpr int reject_kind = 16;
constexpr int stop_kind = 26;
constexpr int language_kind = 0;

TEST_F(KitWindowTest, ClicksReachTheMessageOfTheButtonUnderThePointer) {
    move_to(spot_of(accept_kind));
    xdotool({"click", "1"});
    ASSERT_TRUE(wait_for_messages("message 14\n")) << messages();
    move_to(spot_of(reject_kind));
    xdotool({"click", "1"});
    EXPECT_TRUE(wait_for_messages("message 14\nmessage 16\n")) << messages();
}

TEST_F(KitWindowTest, APressSurvivesViewPassesAndMustEndOnItsButton) {
    // Held for several 100 ms view passes (the label changes under the pointer).
    move_to(spot_of(accept_kind));
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(450ms);
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(wait_for_messages("message 14\n")) << messages();
    // Pressed on one button and released on another: nothing.
    move_to(spot_of(accept_kind));
    xdotool({"mousedown", "1"});
    move_to(spot_of(reject_kind));
    xdotool({"mouseup", "1"});
    move_to(spot_of(stop_kind));
    xdotool({"click", "1"});
    EXPECT_TRUE(wait_for_messages("message 14\nmessage 26\n")) << messages();
}

TEST_F(KitWindowTest, TheScrollAreaStartsAtTheBottomAndTheWheelMovesIt) {
    // The sheet's body is taller than the window's scroll area, which starts at its bottom end:
    // the last button is in view and the language chips at the top are not. The wheel moves it
    // up; moving it down again brings it back to where it started and no further.
    const ButtonSpot start = spot_of(stop_kind);
    EXPECT_EQ(buttons().count(language_kind), 0u);
    const auto becomes = [&](auto&& condition) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(50ms)) {
            if (condition()) return true;
        }
        return false;
    };
    const auto chips_in_view = [&] { return buttons().count(language_kind) == 3; };
    move_to(start);
    for (int i = 0; i < 3; ++i) xdotool({"click", "4"});  // wheel up
    ASSERT_TRUE(becomes(chips_in_view));
    for (int i = 0; i < 10; ++i) xdotool({"click", "5"});  // wheel down, more than it went up
    ASSERT_TRUE(becomes([&] {
        const auto all = buttons();
        const auto stop = all.find(stop_kind);
        return stop != all.end() && stop->second.y == start.y && all.count(language_kind) == 0;
    }));
    // Scrolled up again, the chips take clicks at their new places.
    for (int i = 0; i < 3; ++i) xdotool({"click", "4"});
    ASSERT_TRUE(becomes(chips_in_view));
    // On a slow machine the view may still be catching up with the wheel when the chips appear.
    wait_until_still();
    move_to(spot_of(language_kind));
    xdotool({"click", "1"});
    EXPECT_TRUE(wait_for_messages("message 0\n")) << messages();
}

}  // namespace
}  // namespace zanur::test
