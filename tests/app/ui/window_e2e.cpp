// The real window under a private Xvfb with openbox as window manager, driven by xdotool and
// checked from outside: xwininfo and xprop for its size, place and level, `import` screenshots
// read by tesseract where the text matters, xclip for the clipboard, the settings file on disk,
// and the independent Python controller for the session it asks for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>

#include "app/update_check/manifest.hpp"
#include "app/update_check/signer.hpp"
#include "app/update_check/update_server.hpp"
#include "fixtures/child_process.hpp"
#include "fixtures/eventually.hpp"
#include "rendezvous/double/service_double.hpp"
#include "fixtures/x_server.hpp"

extern char** environ;

namespace zanur::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a control shows (the centre of its visible part) and its whole bounds, in screen pixels
// of the window.
struct Spot {
    int x = 0, y = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The red, green and blue of `height` pixels of a screenshot's column, from the top down.
std::vector<std::string> pixel_column(const fs::path& picture, int x, int y, int height) {
    const std::string text = xtest::run_program({"/usr/bin/convert", picture.string(), "-crop",
                                                 "1x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y),
                                                 "-depth", "8", "txt:-"},
                                                20s);
    std::vector<std::string> column;
    const std::regex rgb(": \\((\\d+),(\\d+),(\\d+)");  // "0,3: (245,179,53)  #F5B335  srgb(...)"
    for (auto it = std::sregex_iterator(text.begin(), text.end(), rgb); it != std::sregex_iterator(); ++it)
        column.push_back((*it)[1].str() + "," + (*it)[2].str() + "," + (*it)[3].str());
    return column;
}

class WindowTest : public ::testing::Test {
protected:
    explicit WindowTest(int screen_width = 1280, int screen_height = 900) : server_(screen_width, screen_height) {}

    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // tesseract's threads crawl on a loaded machine; one is quick.
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        folder_ = fs::temp_directory_path() / ("zanur-window-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "config" / "Zanur Support");
        wm_ = spawn({"/usr/bin/openbox"}, {}, folder_ / "openbox.log");
    }
    void TearDown() override {
        xtest::stop_child(app_);
        xtest::stop_child(wm_);
        if (!HasFailure()) fs::remove_all(folder_);
    }

    void write_settings(const std::string& json) { std::ofstream(folder_ / "config" / "Zanur Support" / "settings.json") << json; }
    std::string settings_file() const { return read_file(folder_ / "config" / "Zanur Support" / "settings.json"); }

    int spawn(std::vector<std::string> args, std::vector<std::string> extra_env, const fs::path& output) {
        std::vector<std::string> env = {"DISPLAY=" + server_.display(), "HOME=" + folder_.string(),
                                        "XDG_RUNTIME_DIR=" + folder_.string()};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("PATH=", 0) == 0) env.push_back(entry);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        auto argv = xtest::argv_of(args);
        auto envp = xtest::argv_of(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << args[0];
        return rc == 0 ? pid : -1;
    }

    // Starts the program's window with these arguments; it is up when X knows it by its title and
    // it has said where its buttons are.
    // `program` defaults to the built program; `extra_env` replaces the switch that turns the
    // update check off.
    void start(std::vector<std::string> args = {}, std::string program = {},
               std::vector<std::string> extra_env = {"ZANUR_NO_UPDATE_CHECK=1"}) {
        if (program.empty()) program = std::string(ZANUR_BINARY_DIR) + "/src/app/zanur-support";
        args.insert(args.begin(), program);
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                        "XDG_DATA_HOME=" + (folder_ / "data").string(), "ZANUR_NO_SERVICE=1",
                                        "LANG=C.UTF-8", "LANGUAGE=en", "ZANUR_UI_PROBE=" + (folder_ / "buttons").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        app_ = spawn(args, env, folder_ / "app.log");
        ASSERT_TRUE(eventually([&] {
            window_ = first_line(tool({"xdotool", "search", "--onlyvisible", "--name", "^Zanur Support$"}));
            return !window_.empty() && fs::exists(folder_ / "buttons");
        })) << read_file(folder_ / "app.log");
        // And it has drawn itself: the body below the title bar is no longer the unpainted black.
        ASSERT_TRUE(eventually([&] { return pixel(screenshot("first"), 8, 400) != "0,0,0"; }));
    }

    static std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }
    std::string tool(std::vector<std::string> args, int* status = nullptr) const {
        return xtest::run_tool(server_.display(), args, status);
    }

    std::multimap<std::string, Spot> buttons() const {
        std::multimap<std::string, Spot> spots;
        std::istringstream in(read_file(folder_ / "buttons"));
        std::string kind;
        Spot s;
        while (in >> kind >> s.x >> s.y >> s.left >> s.top >> s.right >> s.bottom) spots.emplace(kind, s);
        return spots;
    }
    std::size_t count(const std::string& kind) const { return buttons().count(kind); }
    // The n-th (from 0) button of a kind, in tree order.
    std::optional<Spot> spot(const std::string& kind, std::size_t n = 0) const {
        const auto all = buttons();
        auto [b, e] = all.equal_range(kind);
        for (; b != e; ++b, n--) {
            // The window says where in its own (logical) pixels; the screen counts device pixels.
            const auto device = [&](int v) { return static_cast<int>(v * scale_); };
            const Spot& at = b->second;
            if (n == 0)
                return Spot{device(at.x), device(at.y), device(at.left), device(at.top), device(at.right), device(at.bottom)};
        }
        return std::nullopt;
    }
    // Where a control stands once the window has stopped changing: the window asks for a new size
    // or place and the window manager gives it a moment later, when the window lays itself out
    // again, so a spot read in between is not where the person sees the control. Read once the
    // window's place and size and its layout are alike on two looks a fifth of a second apart.
    std::optional<Spot> settled_spot(const std::string& kind, std::size_t n = 0) const {
        std::optional<Spot> found;
        eventually([&] {
            const Geometry before = geometry();
            const std::string laid_out = read_file(folder_ / "buttons");
            std::this_thread::sleep_for(200ms);
            found = spot(kind, n);
            return found && geometry() == before && read_file(folder_ / "buttons") == laid_out;
        });
        return found;
    }
    void click(const std::string& kind, std::size_t n = 0) {
        std::optional<Spot> s;
        ASSERT_TRUE(eventually([&] { return spot(kind, n).has_value(); }) && (s = settled_spot(kind, n))) << "no button " << kind;
        point_and_click(*s);
    }
    // The pointer comes to the spot from a little way off, as a person's does: a control that came
    // under a pointer resting nearby takes no press until the pointer has moved past the
    // double-click distance. It stays off a moment, so that the window sees it there: moves that
    // reach a busy window together arrive as one, the last, and a pointer that went off and came
    // back to where it rested would look as if it had never moved.
    void point_at(const Spot& s) {
        int status = -1;
        const int off = s.y >= 30 ? s.y - 30 : s.y + 30;
        tool({"xdotool", "mousemove", "--sync", "--window", window_, std::to_string(s.x), std::to_string(off)}, &status);
        EXPECT_EQ(status, 0);
        std::this_thread::sleep_for(150ms);
        tool({"xdotool", "mousemove", "--sync", "--window", window_, std::to_string(s.x), std::to_string(s.y)}, &status);
        EXPECT_EQ(status, 0);
    }
    // The pointer rests on the spot before the press, as a person's does (the window manager
    // sees the pointer enter first).
    void point_and_click(Spot s) {
        point_at(s);
        int status = -1;
        tool({"xdotool", "click", "1"}, &status);
        EXPECT_EQ(status, 0);
    }

    struct Geometry {
        int x = -1, y = -1, width = -1, height = -1;
        bool operator==(const Geometry&) const = default;
    };
    Geometry geometry() const {
        const std::string info = tool({"xwininfo", "-id", window_});
        Geometry g;
        std::smatch m;
        if (std::regex_search(info, m, std::regex("Absolute upper-left X:\\s+(-?\\d+)"))) g.x = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex("Absolute upper-left Y:\\s+(-?\\d+)"))) g.y = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex("Width:\\s+(\\d+)"))) g.width = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex("Height:\\s+(\\d+)"))) g.height = std::stoi(m[1]);
        return g;
    }

    fs::path screenshot(const std::string& name) const {
        const fs::path file = folder_ / (name + ".png");
        tool({"import", "-window", window_, file.string()});
        return file;
    }
    // A screenshot once the window has painted what it last laid out, at the size the window
    // manager gave it: taken again until two in a row are alike.
    fs::path settled_screenshot(const std::string& name) const {
        const fs::path shot = screenshot(name);
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::this_thread::sleep_for(150ms);
            const fs::path again = screenshot(name + "-again");
            int status = -1;
            tool({"compare", "-metric", "AE", shot.string(), again.string(), "null:"}, &status);
            if (status == 0) break;
            fs::rename(again, shot);
        }
        return shot;
    }
    std::string ocr(const fs::path& picture, const std::string& language) const {
        return xtest::run_program({"/usr/bin/tesseract", picture.string(), "-", "-l", language}, 60s);
    }
    // The text of a part of the picture, cut out of it: tesseract does not find the text of a
    // coloured button or banner among the rest of the window. `line`: the part holds one line.
    std::string ocr_part(const fs::path& picture, int left, int top, int width, int height, const std::string& language,
                         bool line) const {
        const fs::path cut = picture.parent_path() / (picture.stem().string() + "-cut.png");
        xtest::run_program({"/usr/bin/convert", picture.string(), "-crop",
                            std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(left) + "+" +
                                std::to_string(top),
                            cut.string()},
                           20s);
        return xtest::run_program({"/usr/bin/tesseract", cut.string(), "-", "-l", language, "--psm", line ? "7" : "6"}, 60s);
    }
    std::string ocr_line(const fs::path& picture, const Spot& control, const std::string& language) const {
        return ocr_part(picture, control.left, control.top, control.right - control.left, control.bottom - control.top,
                        language, true);
    }
    // Screenshots and reads the window until every word shows: the button list can name a screen's
    // buttons a moment before the window shows them. `text` keeps the last reading.
    bool reads(const std::string& name, const std::string& language, const std::vector<std::string>& words,
               std::string& text, std::chrono::seconds limit = 10s) const {
        return eventually([&] {
            text = ocr(screenshot(name), language);
            return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; });
        }, limit);
    }
    // The red, green and blue of one pixel of a screenshot.
    std::string pixel(const fs::path& picture, int x, int y) const {
        return xtest::run_program({"/usr/bin/convert", picture.string(), "-format",
                                   "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                                   "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "info:"},
                                  20s);
    }
    // What the window's copy button for the password put on the clipboard.
    std::string copied_password() {
        std::string text;
        // Clicked again when the clipboard stays empty: the button list can name the button a
        // moment before the window takes clicks on it.
        EXPECT_TRUE(eventually([&] {
            click("4", 1);  // copy ID, copy password, copy both: the second copy button
            return eventually([&] {
                text = tool({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
                return text.size() >= 8;
            }, 3s);
        }));
        return text;
    }
    // What a click on `button` put on the clipboard, where `before` was; clicked again while it
    // stays the same, as a click can come a moment before the window takes it.
    std::string copied_by(const Spot& button, const std::string& before) {
        std::string text;
        eventually([&] {
            point_and_click(button);
            return eventually([&] {
                text = tool({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
                return text != before;
            }, 2s);
        }, 8s);
        return text;
    }
    std::string direct_port() const {
        std::smatch m;
        std::string log;
        eventually([&] {
            log = read_file(folder_ / "app.log");
            return std::regex_search(log, m, std::regex("(?:accès direct : |direct access: ).*127\\.0\\.0\\.1:(\\d+)"));
        });
        return std::regex_search(log, m, std::regex("(?:accès direct : |direct access: ).*127\\.0\\.0\\.1:(\\d+)")) ? m[1].str() : "";
    }
    // tests/peers/vexo_controller.py as the technician "Technicien", with the password, through
    // the direct port; `more` are its other arguments.
    static std::vector<std::string> controller_command(const std::string& port, const std::string& password,
                                                       const std::vector<std::string>& more) {
        std::vector<std::string> args{"/usr/bin/python3", std::string(ZANUR_SOURCE_DIR) + "/tests/peers/vexo_controller.py",
                                      "--connect", "127.0.0.1:" + port, "--password", password, "--name", "Technicien"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    xtest::Xvfb server_{1280, 900};
    double scale_ = 1;  // QT_SCALE_FACTOR of the window started
    fs::path folder_;
    std::string window_;
    int wm_ = -1;
    int app_ = -1;
};

TEST_F(WindowTest, HomeScreenInEnglishFrenchAndArabicLightAndDark) {
    struct Case {
        std::vector<std::string> args;
        const char* ocr_language;
        std::vector<std::string> words;
        bool dark;
    };
    const std::vector<Case> cases = {
        {{}, "eng", {"Temporary password", "Let a technician help you"}, false},
        {{"fr", "dark"}, "fra", {"Mot de passe temporaire", "Laissez un technicien vous aider"}, true},
        // Arabic OCR misreads the small bold password label now and then; the title reads reliably.
        {{"ar"}, "ara", {"دع فنيًا يساعدك"}, false},
        {{"ar", "dark"}, "ara", {"دع فنيًا يساعدك"}, true},
    };
    for (const Case& c : cases) {
        start(c.args);
        const Geometry g = geometry();
        EXPECT_EQ(g.width, 576);
        EXPECT_EQ(g.height, 720);
        EXPECT_NE(tool({"xprop", "-id", window_, "WM_NAME"}).find("\"Zanur Support\""), std::string::npos);
        const std::string name = "home-" + std::string(c.ocr_language) + (c.dark ? "-dark" : "");
        std::string text;
        EXPECT_TRUE(reads(name, c.ocr_language, c.words, text)) << text;
        const fs::path shot = folder_ / (name + ".png");
        // The window background below the title bar, beside the content column.
        EXPECT_EQ(pixel(shot, 8, 400), c.dark ? "15,22,35" : "243,244,246");
        // Right to left: the close button at the left end of the title bar.
        const auto close = spot("38");
        ASSERT_TRUE(close);
        EXPECT_EQ(close->x < 288, std::string(c.ocr_language) == "ara");
        xtest::stop_child(app_);
        app_ = -1;
    }
}

TEST_F(WindowTest, ARequestWaitsForTheDelayThenTheSessionDocksAndChats) {
    write_settings("{\n  \"requireApproval\": \"true\"\n}\n");
    start();
    const std::string password = copied_password();
    const std::string port = direct_port();
    ASSERT_FALSE(port.empty());
    auto controller = std::async(std::launch::async, [&] {
        return xtest::run_program(
            controller_command(port, password,
                               {"--timeout", "60", "--send",
                                "30:{\"t\":\"msg\",\"id\":\"m1\",\"text\":\"Bonjour du technicien\",\"at\":1}",
                                "--collect", "9"}),
            120s);
    });

    // The request: decline at once, accept only after the safety delay.
    ASSERT_TRUE(eventually([&] { return count("16") == 1; })) << read_file(folder_ / "app.log");
    EXPECT_EQ(count("14"), 0u) << "accept is disabled during the delay";
    std::string text;
    EXPECT_TRUE(reads("request", "eng", {"Accept in", "Technicien"}, text, 4s)) << text;  // within the delay
    ASSERT_TRUE(eventually([&] { return count("14") == 1; }, 30s));
    click("14");

    // The technician's first chat message arrives with the session, so the session docks with
    // the chat open: 340 × 600 at the right edge, 8 from it and 48 from the top, above other
    // windows. The controller then listens for 9 s (the host ends a session after 10 s of
    // silence) and leaves, which ends the session.
    ASSERT_TRUE(eventually([&] { return geometry().width == 340; }))
        << geometry().width << read_file(folder_ / "buttons");
    const Geometry g = geometry();
    EXPECT_EQ(g.height, 600);
    EXPECT_EQ(g.x, 1280 - 340 - 8);
    EXPECT_EQ(g.y, 48);
    EXPECT_NE(tool({"xprop", "-id", window_, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"), std::string::npos);
    const fs::path chat_shot = screenshot("chat");

    // Our answer, typed into the chat's input and sent with Enter.
    std::optional<Spot> input;
    ASSERT_TRUE(eventually([&] { return (input = spot("input")).has_value(); }));
    point_and_click(*input);
    tool({"xdotool", "windowfocus", "--sync", window_});
    tool({"xdotool", "type", "--delay", "20", "Hello tech"});
    tool({"xdotool", "key", "Return"});
    // The technician's message may be drawn a moment after the window docks: a second look once
    // our answer is sent (the session lasts until the controller leaves), read when time allows.
    const fs::path answered_shot = screenshot("chat-answered");
    const std::string chat = ocr(chat_shot, "eng") + ocr(answered_shot, "eng");
    EXPECT_NE(chat.find("Bonjour du technicien"), std::string::npos) << chat;
    const std::string report = controller.get();
    EXPECT_NE(report.find("\"outcome\": \"accepted\""), std::string::npos) << report;
    // The host's chat message (code 30) carries our text, hex-encoded in the report.
    std::string hex;
    for (unsigned char ch : std::string("Hello tech")) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    EXPECT_NE(report.find(hex), std::string::npos) << report;

    // The controller has left: the recap.
    ASSERT_TRUE(eventually([&] { return count("55") == 1; }));
    // The controller sent no rating ticket: no stars to give, and done still finishes.
    EXPECT_EQ(count("53"), 0u);
    EXPECT_TRUE(reads("recap", "eng", {"Session ended"}, text)) << text;
    click("55");
    EXPECT_TRUE(eventually([&] { return count("11") == 1; })) << "back home";
}

TEST_F(WindowTest, SettingsScreenWritesTheSettingsFile) {
    start();
    click("11");  // the gear
    ASSERT_TRUE(eventually([&] { return count("12") == 1; }));  // the back button of the settings
    click("2", 2);   // theme chips: system, light, dark
    click("71");     // the language's row opens the list
    click("0", 1);   // language chips in index order: Arabic, French, ...
    // The tabs move with their labels' language: the access section's once the French ones show.
    ASSERT_TRUE(eventually([&] { return settings_file().find("\"locale\": \"fr\"") != std::string::npos; })) << settings_file();
    std::this_thread::sleep_for(500ms);
    click("72", 1);  // the section tabs: general, access, password
    click("62");     // require approval
    EXPECT_TRUE(eventually([&] {
        const std::string s = settings_file();
        return s.find("\"themeMode\": \"dark\"") != std::string::npos &&
               s.find("\"requireApproval\": \"true\"") != std::string::npos &&
               s.find("\"locale\": \"fr\"") != std::string::npos;
    })) << settings_file();
    std::string text;
    EXPECT_TRUE(reads("settings-fr", "fra", {"Paramètres"}, text)) << text;
}

TEST_F(WindowTest, TheRecapRatesTheTechnicianAndTheServiceReceivesTheRating) {
    rendezvous::test::ServiceDouble service;
    ASSERT_TRUE(service.ok());
    start({}, {},
          {"ZANUR_NO_UPDATE_CHECK=1", "ZANUR_RDV_PRESENCE_URL=" + service.presence_url(),
           "ZANUR_RDV_API_URL=" + service.api_base(), "ZANUR_RDV_OBSERVER=" + service.observer(),
           "ZANUR_RDV_CA_CERT=" + service.ca_path()});
    const std::string password = copied_password();
    const std::string port = direct_port();
    ASSERT_FALSE(port.empty());
    // The technician hands over its rating ticket (code 31) and leaves after a short while; with
    // the window's default settings the password alone lets it in.
    const std::string report = xtest::run_program(
        controller_command(port, password, {"--timeout", "30", "--send", "31:ticket-of-the-technician", "--collect", "2"}),
        60s);
    ASSERT_NE(report.find("\"outcome\": \"accepted\""), std::string::npos) << report;

    // The recap: five stars for the one technician; the fourth gives four.
    ASSERT_TRUE(eventually([&] { return count("53") == 5; })) << read_file(folder_ / "app.log");
    std::string text;
    EXPECT_TRUE(reads("recap-rating", "eng", {"Technicien"}, text)) << text;
    click("53", 3);
    std::optional<Spot> comment;
    ASSERT_TRUE(eventually([&] { return (comment = spot("input")).has_value(); }));
    point_and_click(*comment);
    tool({"xdotool", "windowfocus", "--sync", window_});
    // Edited as a person does: a missing letter put in with the arrows, an ending added after
    // End, the first word selected from Home and typed over.
    tool({"xdotool", "type", "--delay", "20", "Very hlpful"});
    tool({"xdotool", "key", "--delay", "40", "Left", "Left", "Left", "Left", "Left"});
    tool({"xdotool", "type", "--delay", "20", "e"});
    tool({"xdotool", "key", "--delay", "40", "End"});
    tool({"xdotool", "type", "--delay", "20", "!"});
    tool({"xdotool", "key", "--delay", "40", "Home", "shift+Right", "shift+Right", "shift+Right", "shift+Right"});
    tool({"xdotool", "type", "--delay", "20", "Most"});
    // The comment shows its last edit before it is sent (the keys before it came first).
    EXPECT_TRUE(reads("comment", "eng", {"Most", "helpful"}, text)) << text;
    click("55");

    // The service gets the ticket, the stars and the comment, once.
    ASSERT_TRUE(service.wait_for([](const boost::json::object& st) {
        const auto* r = st.if_contains("ratings");
        return r && r->is_array() && !r->as_array().empty();
    })) << read_file(folder_ / "app.log");
    const auto ratings = service.state().at("ratings").as_array();
    ASSERT_EQ(ratings.size(), 1u);
    const auto& rating = ratings[0].as_object();
    EXPECT_EQ(rating.at("ticket"), "ticket-of-the-technician");
    EXPECT_EQ(rating.at("rating"), 4);
    EXPECT_EQ(rating.at("comment"), "Most helpful!");
    EXPECT_TRUE(eventually([&] { return count("11") == 1; })) << "back home";
}

TEST_F(WindowTest, TheOfferedUpdateInstallsSwapsAndRestarts) {
    update_test::UpdateServer server;
    ASSERT_TRUE(server.ok());
    update_test::Signer signer;
    // The new "executable" says that it was started, and with which arguments.
    const std::string fresh = "#!/bin/sh\necho \"restarted $*\" > \"$0.restarted\"\n";
    const std::string sha = update_check::sha256_hex({reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()});
    const std::string base = "https://" + server.host();
    server.put_file("zanur-support", fresh);
    const std::string asset = "\"sha256\":\"" + sha + "\",\"size\":" + std::to_string(fresh.size()) + "}";
    server.put_file("linux.json",
                    signer.envelope("{\"schema\":1,\"published\":\"2026-12-01\",\"products\":{\"support\":{\"version\":"
                                    "\"1.0.42\",\"build\":8,\"page\":\"" + base + "/release\",\"windows\":{\"url\":\"" +
                                    base + "/updates/ZanurSupport.exe\"," + asset + ",\"platforms\":{\"linux\":{\"version\":"
                                    "\"1.0.42\",\"url\":\"" + base + "/updates/zanur-support\"," + asset + "}}}}"));
    // The install swaps the running executable: a copy of the program in a folder of its own.
    const fs::path exe = folder_ / "app" / "zanur-support";
    fs::create_directories(exe.parent_path());
    fs::copy_file(UPDATE_WINDOW_PROGRAM, exe);
    const auto program_size = fs::file_size(exe);
    start({"en"}, exe.string(),
          {"ZANUR_TEST_UPDATE_HOST=" + server.host(), "ZANUR_TEST_UPDATE_KEY=" + signer.key_hex(),
           "ZANUR_TEST_UPDATE_CA=" + (server.dir() / "ca.pem").string()});

    // The check waits 5 s after the start, then the banner offers the version.
    ASSERT_TRUE(eventually([&] { return count("48") == 1; }, 60s)) << read_file(folder_ / "app.log");
    // The offer's text, read on its own: in a window that holds the offer in one row above the
    // main button, from the row's start to its first button ("Later").
    const auto later = spot("49");
    ASSERT_TRUE(later) << read_file(folder_ / "buttons");
    std::string banner;
    EXPECT_TRUE(eventually([&] {
        banner = ocr_part(screenshot("update-offered"), 0, later->top - 6, later->left, later->bottom - later->top + 12, "eng", true);
        return banner.find("1.0.42") != std::string::npos && banner.find("available") != std::string::npos;
    }, 10s)) << banner;
    click("48");

    // Downloaded, checked, swapped in (the old program kept beside it) and started again with
    // the same arguments, after the window has closed.
    const fs::path restarted = exe.string() + ".restarted";
    ASSERT_TRUE(eventually([&] { return read_file(restarted).find('\n') != std::string::npos; }, 60s))
        << read_file(folder_ / "app.log");
    EXPECT_EQ(read_file(restarted), "restarted en\n");
    EXPECT_EQ(read_file(exe), fresh);
    EXPECT_EQ(fs::file_size(exe.string() + ".old"), program_size);
    EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
    int status = -1;
    EXPECT_TRUE(eventually([&] { return ::waitpid(app_, &status, WNOHANG) == app_; }));
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].at("path"), "/updates/linux.json");
    EXPECT_EQ(requests[1].at("path"), "/updates/zanur-support");
}

// In an English console the window's lines on standard error are English: the update check's
// failure with its connection's own words, the rendezvous override's warning, and the native
// capture's lines with an English colon.
TEST_F(WindowTest, InAnEnglishConsoleTheWindowWritesNoFrenchLine) {
    update_test::UpdateServer server;  // for its CA: the check goes to a port where nothing listens
    ASSERT_TRUE(server.ok());
    start({"en"}, UPDATE_WINDOW_PROGRAM,
          {"ZANUR_TEST_UPDATE_HOST=127.0.0.1:9", "ZANUR_TEST_UPDATE_KEY=" + std::string(64, '0'),
           "ZANUR_TEST_UPDATE_CA=" + (server.dir() / "ca.pem").string(),
           "ZANUR_RDV_PRESENCE_URL=wss://127.0.0.1:9/presence", "ZANUR_RDV_API_URL=https://127.0.0.1:9"});
    // The check waits 5 s after the start.
    ASSERT_TRUE(eventually([&] { return read_file(folder_ / "app.log").find("update: check failed: ") != std::string::npos; },
                           30s))
        << read_file(folder_ / "app.log");
    const std::string log = read_file(folder_ / "app.log");
    EXPECT_NE(log.find("update: check failed: connection: "), std::string::npos) << log;
    EXPECT_NE(log.find("[zanur] WARNING: rendezvous configuration overridden (dev/test):"), std::string::npos) << log;
    EXPECT_NE(log.find("Native capture: "), std::string::npos) << log;
    for (const char* french : {"ATTENTION", "surchargée", "vérification", "connexion", "résolution", "VEXO hôte",
                               "Capture native", "[protocole]", "Rendez-vous hôte"})
        EXPECT_EQ(log.find(french), std::string::npos) << french << "\n" << log;
    // Nor French typography: a space before a colon.
    std::smatch spaced;
    EXPECT_FALSE(std::regex_search(log, spaced, std::regex("[^ \n] : "))) << spaced.str() << "\n" << log;
}

// What the window shows in the states below is kept beside the build as test artefacts.
const fs::path window_artefacts = fs::path(ZANUR_BINARY_DIR) / "test-artifacts" / "window";

void keep_picture(const fs::path& picture, const std::string& name) {
    fs::create_directories(window_artefacts);
    fs::copy_file(picture, window_artefacts / (name + ".png"), fs::copy_options::overwrite_existing);
}

// The home's copy buttons in tree order: the ID's, the password's, then "Copy ID and password".
constexpr std::size_t copy_password = 1, copy_both = 2;
const std::string amber = "245,179,53";

// How many pixels of the main button's amber the column at x holds between its bounds: all of
// them when the button is drawn whole.
int amber_height(const fs::path& picture, int x, const Spot& button) {
    const auto column = pixel_column(picture, x, button.top, button.bottom - button.top);
    return static_cast<int>(std::count(column.begin(), column.end(), amber));
}

// The first address of the log's direct access line: what the technician types on the local
// network in place of the ID.
std::string first_direct_address(const std::string& log) {
    std::smatch m;
    return std::regex_search(log, m, std::regex("(?:accès direct : |direct access: )([^,\\s]+)")) ? m[1].str() : "";
}

// Offline, the home's main button stands whole above the footer, and copying copies what exists:
// without an ID, the direct address and the password, as the button's label then says.
TEST_F(WindowTest, OfflineTheMainButtonIsWholeAndCopiesWhatExists) {
    for (const char* language : {"fr", "ar"}) {
        start({language}, {},
              {"ZANUR_NO_UPDATE_CHECK=1", "ZANUR_RDV_PRESENCE_URL=wss://127.0.0.1:9/presence",
               "ZANUR_RDV_API_URL=https://127.0.0.1:9"});
        ASSERT_TRUE(eventually([&] { return count("10") == 1; }, 30s)) << "the retry button" << read_file(folder_ / "app.log");
        std::optional<Spot> both;
        ASSERT_TRUE(eventually([&] { return (both = spot("4", copy_both)).has_value(); })) << read_file(folder_ / "buttons");
        const auto site = spot("43");  // the web site's link, in the footer
        ASSERT_TRUE(site) << read_file(folder_ / "buttons");
        const int footer_top = site->top;
        EXPECT_GE(both->top, 0) << language;
        EXPECT_LE(both->bottom, footer_top) << language;
        // Drawn whole once the window has painted the pass that placed it.
        EXPECT_TRUE(eventually([&] {
            return amber_height(screenshot(std::string("offline-") + language), 100, *both) >= both->bottom - both->top - 2;
        }, 5s)) << language << ": the button is drawn whole";

        const std::string password = copied_password();
        const std::string address = first_direct_address(read_file(folder_ / "app.log"));
        ASSERT_FALSE(address.empty()) << read_file(folder_ / "app.log");
        EXPECT_EQ(copied_by(*both, password), address + "\n" + password) << language << ": no placeholder ID on the clipboard";
        const fs::path shot = settled_screenshot(std::string("offline-copied-") + language);
        if (std::string(language) == "fr") {
            const std::string label = ocr_line(shot, *both, "fra");
            EXPECT_NE(label.find("Adresse de connexion, Mot de passe temporaire"), std::string::npos) << label;
        }
        keep_picture(shot, std::string("offline-home-") + language);
        // Qt found every text's fonts without a word on the terminal.
        EXPECT_EQ(read_file(folder_ / "app.log").find("OpenType support missing"), std::string::npos);
        xtest::stop_child(app_);
        app_ = -1;
        // Out of the next window's way: the button under a resting pointer shows its hover colour.
        tool({"xdotool", "mousemove", "1279", "899"});
    }
}

// A panel along the bottom of the screen, as a desktop's taskbar: a dock window whose strut
// reserves its height, which the window manager takes out of the screen's free area.
class BottomPanel {
public:
    BottomPanel(const std::string& display, int screen_width, int screen_height, int height) {
        connection_ = x11::Connection::open(display);
        if (!connection_) {
            ADD_FAILURE() << "cannot open " << display;
            return;
        }
        Display* dpy = connection_->display();
        window_ = XCreateSimpleWindow(dpy, connection_->root(), 0, screen_height - height, static_cast<unsigned>(screen_width),
                                      static_cast<unsigned>(height), 0, 0, 0x303030);
        const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(dpy, window_, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dock), 1);
        // left, right, top, bottom, then the start and end of each along its edge
        const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, screen_width - 1};
        XChangeProperty(dpy, window_, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 12);
        XChangeProperty(dpy, window_, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 4);
        XMapWindow(dpy, window_);
        XSync(dpy, False);
    }
    ~BottomPanel() {
        if (connection_ && window_) XDestroyWindow(connection_->display(), window_);
    }

private:
    std::unique_ptr<x11::Connection> connection_;
    Window window_ = 0;
};

// A monitor whose free area is smaller than the window's 576 × 720, in each language: the window
// takes the room there is, and what a person must see there is in sight, checked by where the
// window says its controls are against the free area, and kept as pictures.
class SmallScreenTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // `panel`: the height a bottom panel reserves; `scale`: the window's QT_SCALE_FACTOR.
    SmallScreenTest(int width, int height, int panel, double scale, std::string size_name)
        : WindowTest(width, height), width_(width), height_(height), panel_(panel), size_name_(std::move(size_name)) {
        scale_ = scale;
    }

    void SetUp() override {
        WindowTest::SetUp();
        if (panel_ == 0) return;
        panel_window_.emplace(server_.display(), width_, height_, panel_);
        // The window manager has taken the panel out of the free area.
        const std::string area = "0, 0, " + std::to_string(width_) + ", " + std::to_string(height_ - panel_);
        ASSERT_TRUE(eventually([&] { return tool({"xprop", "-root", "_NET_WORKAREA"}).find(area) != std::string::npos; }))
            << tool({"xprop", "-root", "_NET_WORKAREA"});
    }

    std::string language() const { return GetParam(); }
    const char* ocr_language() const {
        const std::string l = language();
        return l == "fr" ? "fra" : l == "ar" ? "ara" : "eng";
    }
    // What these tests read on the screen in English and French (Arabic is read too unevenly).
    std::string said(const char* english, const char* french) const {
        if (language() == "en") return english;
        if (language() == "fr") return french;
        return {};
    }
    std::string picture(const std::string& what) const { return "small-" + what + "-" + size_name_ + "-" + language(); }
    // The pointer leaves the window, so that no control shows its hover colour in a picture.
    void pointer_away() { tool({"xdotool", "mousemove", std::to_string(width_ - 1), std::to_string(height_ - 1)}); }

    void start_here() {
        // Offline at once: the rendezvous service's address leads nowhere.
        std::vector<std::string> env{"ZANUR_NO_UPDATE_CHECK=1", "ZANUR_RDV_PRESENCE_URL=wss://127.0.0.1:9/presence",
                                     "ZANUR_RDV_API_URL=https://127.0.0.1:9"};
        if (scale_ != 1) env.push_back("QT_SCALE_FACTOR=" + std::to_string(scale_));
        start({language()}, {}, env);
        EXPECT_TRUE(eventually([&] { return inside_free_area(geometry()); }, 5s))
            << geometry().x << "," << geometry().y << " " << geometry().width << "x" << geometry().height;
        // Once offline the home keeps its form: what the window says of its controls then stays.
        std::string before;
        EXPECT_TRUE(eventually([&] {
            const std::string now = read_file(folder_ / "buttons");
            const bool same = now == before;
            before = now;
            if (!same) std::this_thread::sleep_for(1s);
            return same;
        }, 15s));
    }
    bool inside_free_area(const Geometry& g) const {
        return g.x >= 0 && g.y >= 0 && g.x + g.width <= width_ && g.y + g.height <= height_ - panel_;
    }
    // The control is drawn whole inside the window, and the window inside the free area: in sight.
    void expect_in_sight(const std::string& kind, std::size_t n, const std::string& what) {
        std::optional<Spot> at;
        ASSERT_TRUE(eventually([&] { return (at = spot(kind, n)).has_value(); })) << what << read_file(folder_ / "buttons");
        const Geometry g = geometry();
        EXPECT_GE(at->left, 0) << what;
        EXPECT_GE(at->top, 0) << what;
        EXPECT_LE(at->right, g.width) << what;
        EXPECT_LE(at->bottom, g.height) << what;
        EXPECT_LE(g.y + at->bottom, height_ - panel_) << what;
    }
    std::string controller_report(std::future<std::string>& report) { return report.wait_for(90s) == std::future_status::ready ? report.get() : ""; }

    // The home, unscrolled: the password's buttons and "Copy ID and password" in sight, the main
    // button drawn whole; offline it copies the direct address and the password. In the session
    // code's tab the code's button and the main button are in sight too, and asking for a code
    // without the service says it cannot be had.
    void the_home_shows_its_main_action() {
        start_here();
        EXPECT_EQ(geometry().width, static_cast<int>(576 * scale_));
        expect_in_sight("9", 0, "the new password button");
        expect_in_sight("4", copy_password, "the password's copy button");
        expect_in_sight("4", copy_both, "Copy ID and password");
        if (HasFatalFailure()) return;
        const auto password_copy = spot("4", copy_password), renew = spot("9"), main_button = spot("4", copy_both);
        ASSERT_TRUE(password_copy && renew && main_button);
        EXPECT_EQ(password_copy->y, renew->y) << "the password's row";
        const Spot both = *main_button;
        EXPECT_TRUE(eventually([&] { return amber_height(screenshot("home"), both.left + 70, both) >= both.bottom - both.top - 3; },
                               5s))
            << "drawn whole";

        const std::string password = copied_password();
        const std::string address = first_direct_address(read_file(folder_ / "app.log"));
        ASSERT_FALSE(address.empty());
        EXPECT_EQ(copied_by(both, password), address + "\n" + password);
        pointer_away();
        keep_picture(settled_screenshot("home-copied"), picture("home"));
        std::this_thread::sleep_for(2s);  // the label says what was copied for 2 s

        // The session code's tab: the second chip in reading order.
        std::optional<Spot> tab;
        ASSERT_TRUE(eventually([&] { return count("5") == 2; }));
        for (std::size_t n = 0; n < 2; ++n) {
            const Spot chip = *spot("5", n);
            if (!tab || (language() == "ar" ? chip.x < tab->x : chip.x > tab->x)) tab = chip;
        }
        point_and_click(*tab);
        expect_in_sight("6", 0, "Generate a session code");
        // Before a code the main button has nothing to copy: it waits, off, for one.
        click("6");
        pointer_away();
        std::this_thread::sleep_for(500ms);  // refused at once without the service: drawn at the next pass
        keep_picture(settled_screenshot("code"), picture("code"));
    }

    // A request answered at this size, then a second technician who joins and is given control:
    // the request shows its checks whole or not at all, its answers in sight; the dock's
    // participants card stands inside the dock; the header, the banner and the status line name
    // the second technician, who now has control.
    void two_technicians_share_the_session() {
        write_settings("{\n  \"requireApproval\": \"true\"\n}\n");
        start_here();
        const std::string password = copied_password();  // unscrolled: the button is in sight
        const std::string port = direct_port();
        ASSERT_FALSE(port.empty());
        const std::vector<std::string> stay{"--timeout", "60", "--frames", "z", "--watch", "45", "--ping-every", "2"};
        auto first = std::async(std::launch::async, [&] { return xtest::run_program(controller_command(port, password, stay), 120s); });

        ASSERT_TRUE(eventually([&] { return count("16") == 1; }, 30s)) << read_file(folder_ / "app.log");
        pointer_away();
        const fs::path request = settled_screenshot("request");
        keep_picture(request, picture("request"));
        for (const char* answer : {"15", "16"}) expect_in_sight(answer, 0, answer);
        const std::string heading = said("Verified", "Vérifié"), verdict = said("No authenticated account", "Aucun compte authentifié");
        if (!heading.empty()) {
            const std::string text = ocr(request, ocr_language());
            if (text.find(heading) != std::string::npos) {
                EXPECT_NE(text.find(verdict), std::string::npos) << "'" << heading << "' shows without its verdict:\n" << text;
            }
        }
        ASSERT_TRUE(eventually([&] { return count("14") == 1; }, 30s));
        expect_in_sight("14", 0, "accept");
        click("14");
        // Docked: the narrow form at the screen's edge.
        ASSERT_TRUE(eventually([&] { return geometry().width < static_cast<int>(576 * scale_); }))
            << geometry().width << read_file(folder_ / "app.log");
        EXPECT_TRUE(eventually([&] { return inside_free_area(geometry()); }, 5s)) << geometry().y << " " << geometry().height;

        std::vector<std::string> second_args = stay;
        second_args.insert(second_args.end(), {"--name", "Seconde"});
        auto second = std::async(std::launch::async, [&] { return xtest::run_program(controller_command(port, password, second_args), 120s); });
        ASSERT_TRUE(eventually([&] { return count("17") >= 1; }, 30s)) << "the join card" << read_file(folder_ / "app.log");
        click("17", 0);  // "View and control"
        ASSERT_TRUE(eventually([&] { return count("19") == 2 && count("20") == 1; }, 15s))
            << "the participants card" << read_file(folder_ / "buttons");
        // The card's buttons inside the dock, each whole: its label on one line (padding 5 above and
        // below a line of 12-pixel text) and at least as wide as the shortest label.
        for (const char* kind : {"19", "20"}) {
            for (std::size_t n = 0; n < count(kind); ++n) {
                const std::string what = std::string("participants card ") + kind + "/" + std::to_string(n);
                expect_in_sight(kind, n, what);
                const auto shown = spot(kind, n);
                ASSERT_TRUE(shown) << what;
                const Spot b = *shown;
                EXPECT_LE(b.bottom - b.top, static_cast<int>((10 + 12 * 1.3) * scale_) + 2) << what << " wraps";
                EXPECT_GE(b.right - b.left, static_cast<int>(40 * scale_)) << what << " squeezed";
            }
        }
        pointer_away();
        const fs::path dock = settled_screenshot("dock");
        keep_picture(dock, picture("dock"));
        if (const std::string line = said("The technician is in control", "Le technicien contrôle"); !line.empty()) {
            std::string text;
            EXPECT_TRUE(reads("dock", ocr_language(), {line, "Seconde"}, text)) << text;
        }

        click("34");  // the whole session screen
        ASSERT_TRUE(eventually([&] { return geometry().width == static_cast<int>(576 * scale_); }));
        pointer_away();
        std::this_thread::sleep_for(300ms);
        const fs::path session = settled_screenshot("session");
        keep_picture(session, picture("session"));
        if (const std::string banner = said("controlled by Seconde", "contrôlée par Seconde"); !banner.empty()) {
            // The banner heads the screen, under the title bar: read on its own.
            const auto px = [&](int v) { return static_cast<int>(v * scale_); };
            std::string text;
            EXPECT_TRUE(eventually([&] {
                text = ocr_part(screenshot("session"), px(32), px(46 + 8), px(576 - 64), px(80), ocr_language(), false);
                return text.find(banner) != std::string::npos;
            }, 10s)) << text;
            EXPECT_EQ(text.find(said("controlled by Technicien", "contrôlée par Technicien")), std::string::npos) << text;
        }
        expect_in_sight("26", 0, "stop");
        click("26");
        EXPECT_NE(controller_report(first).find("\"outcome\": \"accepted\""), std::string::npos);
        EXPECT_NE(controller_report(second).find("\"outcome\": \"accepted\""), std::string::npos);
    }

    // Clicks `times` times `apart` where the pointer rests, as a person double- or triple-clicks.
    void clicks(const Spot& s, int times, std::chrono::milliseconds apart) {
        point_at(s);
        int status = -1;
        tool({"xdotool", "click", "--repeat", std::to_string(times), "--delay", std::to_string(apart.count()), "1"}, &status);
        EXPECT_EQ(status, 0);
    }
    // Two clicks a quarter of a second apart, as a person double-clicks.
    void double_click(const Spot& s) { clicks(s, 2, 250ms); }
    // A technician who stays in the session, watching the screen, until the host ends it; `more`
    // are the controller's further arguments.
    std::future<std::string> technician(const std::string& port, const std::string& password, const std::string& name,
                                        const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"--timeout", "90", "--frames", "z", "--watch", "75", "--ping-every", "2", "--name", name};
        args.insert(args.end(), more.begin(), more.end());
        return std::async(std::launch::async,
                          [command = controller_command(port, password, args)] { return xtest::run_program(command, 150s); });
    }
    // The session goes on: a while later the window still offers Stop and no recap, and no
    // technician was let go.
    void session_goes_on(std::vector<std::future<std::string>*> staying, const std::string& after) {
        std::this_thread::sleep_for(1500ms);
        EXPECT_GE(count("26"), 1u) << after << ": the session ended\n" << read_file(folder_ / "buttons");
        EXPECT_EQ(count("55"), 0u) << after << ": the recap shows";
        for (auto* t : staying) EXPECT_NE(t->wait_for(0s), std::future_status::ready) << after << ": a technician was let go";
    }
    // Approval asked for, the window started, and `names` let in one after the other over the
    // direct port with the password shown (both kept for a technician who comes later); the first
    // one's controller takes `first_more` as its further arguments.
    void start_and_let_in(std::vector<std::future<std::string>>& technicians, const std::vector<std::string>& names,
                          std::string& port, std::string& password, const std::vector<std::string>& first_more = {}) {
        write_settings("{\n  \"requireApproval\": \"true\"\n}\n");
        start_here();
        password = copied_password();
        port = direct_port();
        ASSERT_FALSE(port.empty());
        let_in(port, password, technicians, names, first_more);
    }
    // A request answered, then a further technician who joins and is given control.
    void let_in(const std::string& port, const std::string& password, std::vector<std::future<std::string>>& technicians,
                const std::vector<std::string>& names, const std::vector<std::string>& first_more = {}) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            technicians.push_back(technician(port, password, names[n], n == 0 ? first_more : std::vector<std::string>{}));
            if (n == 0) {
                ASSERT_TRUE(eventually([&] { return count("14") == 1; }, 30s)) << read_file(folder_ / "app.log");
                click("14");
                ASSERT_TRUE(eventually([&] { return geometry().width < static_cast<int>(576 * scale_); })) << read_file(folder_ / "app.log");
                continue;
            }
            ASSERT_TRUE(eventually([&] { return count("17") >= 1; }, 30s)) << "the join card" << read_file(folder_ / "app.log");
            click("17", 0);  // "View and control"
            ASSERT_TRUE(eventually([&] { return count("19") == n + 1; }, 15s)) << read_file(folder_ / "buttons");
        }
    }

    // Control taken back with `times` clicks `apart` on "Take back control", once it shows in
    // sight: once control is back, what the later clicks reach ends the session for none of
    // `staying`.
    void take_control_back_with(int times, std::chrono::milliseconds apart, const std::vector<std::future<std::string>*>& staying,
                                const std::string& how) {
        ASSERT_TRUE(eventually([&] { return count("21") == 1; }, 15s)) << read_file(folder_ / "buttons");
        expect_in_sight("21", 0, "Take back control before " + how);
        clicks(*settled_spot("21"), times, apart);
        ASSERT_TRUE(eventually([&] { return count("21") == 0; }, 10s)) << read_file(folder_ / "buttons");
        session_goes_on(staying, how);
    }
    // Stop pressed as meant, the pointer brought to it from elsewhere: the session ends for each of
    // `ended`, who had been let in.
    void stop_for(const std::vector<std::future<std::string>*>& ended) {
        pointer_away();
        click("26");
        for (auto* t : ended) EXPECT_NE(controller_report(*t).find("\"outcome\": \"accepted\""), std::string::npos);
    }

    // Control taken back in a hurry: with two technicians, one in control, a double-click on "Take
    // back control", in the dock and on the session screen. Once control is back the button goes
    // and Stop takes its place under the pointer (in the dock the panel shrinks by the button's
    // height; on the session screen Stop widens over the icon's place): the second click reaches
    // nothing and the session goes on for both technicians.
    void a_double_click_takes_control_back_and_the_session_goes_on() {
        std::string port, password;
        std::vector<std::future<std::string>> technicians;
        start_and_let_in(technicians, {"Technicien", "Seconde"}, port, password);
        if (HasFatalFailure()) return;
        std::vector<std::future<std::string>*> both{&technicians[0], &technicians[1]};
        // In the dock.
        ASSERT_NO_FATAL_FAILURE(take_control_back_with(2, 250ms, both, "a double-click in the dock"));
        EXPECT_EQ(count("20"), 2u) << read_file(folder_ / "buttons");
        // On the session screen, once control is handed over again.
        click("34");
        ASSERT_TRUE(eventually([&] { return geometry().width == static_cast<int>(576 * scale_); }));
        ASSERT_TRUE(eventually([&] { return count("20") == 2; }, 10s)) << read_file(folder_ / "buttons");
        click("20", 1);  // "Hand over control" to the second technician
        ASSERT_NO_FATAL_FAILURE(take_control_back_with(2, 250ms, both, "a double-click on the session screen"));
        // A click meant for Stop still stops, at once.
        stop_for(both);
    }

    // Removed in a hurry: with three technicians, a double-click on the second one's "Remove" in
    // the dock. The row below rises and its Remove comes under the pointer: the second click
    // reaches nothing, and only the second technician leaves.
    void a_double_click_removes_one_technician() {
        std::string port, password;
        std::vector<std::future<std::string>> technicians;
        start_and_let_in(technicians, {"Technicien", "Seconde", "Troisieme"}, port, password);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return count("19") == 3; }, 10s)) << read_file(folder_ / "buttons");
        expect_in_sight("19", 1, "the second technician's Remove");
        double_click(*settled_spot("19", 1));
        ASSERT_TRUE(eventually([&] { return count("19") == 2; }, 10s)) << read_file(folder_ / "buttons");
        session_goes_on({&technicians[0], &technicians[2]}, "a double-click on Remove");
        EXPECT_EQ(count("19"), 2u) << "one technician removed\n" << read_file(folder_ / "buttons");
        const std::string removed = controller_report(technicians[1]);
        EXPECT_NE(removed.find("\"outcome\": \"accepted\""), std::string::npos) << removed;
        stop_for({&technicians[0], &technicians[2]});
    }

    // Control taken back with a slow double-click (450 ms apart, past the double-click interval)
    // and with a triple-click (250 ms apart), in the dock with two technicians, and with two
    // clicks 1.3 s apart on the session screen: Stop comes where Take back control was (in the
    // dock the panel shrinks, on the session screen Stop widens) and takes none of the later
    // clicks, however long after they come, as the pointer has not moved; the session goes on for
    // both.
    void slow_and_triple_clicks_take_control_back_and_the_session_goes_on() {
        std::string port, password;
        std::vector<std::future<std::string>> technicians;
        start_and_let_in(technicians, {"Technicien", "Seconde"}, port, password);
        if (HasFatalFailure()) return;
        std::vector<std::future<std::string>*> both{&technicians[0], &technicians[1]};
        ASSERT_NO_FATAL_FAILURE(take_control_back_with(2, 450ms, both, "a double-click 450 ms apart"));
        EXPECT_EQ(count("20"), 2u) << read_file(folder_ / "buttons");
        // Control handed over again, then taken back with three clicks.
        pointer_away();
        click("20", 1);  // "Hand over control" to the second technician
        ASSERT_NO_FATAL_FAILURE(take_control_back_with(3, 250ms, both, "a triple-click 250 ms apart"));
        // On the session screen, control handed over again, then taken back with two clicks 1.3 s apart.
        click("34");
        ASSERT_TRUE(eventually([&] { return geometry().width == static_cast<int>(576 * scale_); }));
        ASSERT_TRUE(eventually([&] { return count("20") == 2; }, 10s)) << read_file(folder_ / "buttons");
        click("20", 1);
        ASSERT_NO_FATAL_FAILURE(take_control_back_with(2, 1300ms, both, "two clicks 1.3 s apart on the session screen"));
        stop_for(both);
    }

    // A join request comes while the pointer rests on Stop in the dock, which stands at the top of
    // the free area (the chat, opened, made it as tall as the area; closed, the dock stays where it
    // went): the card grows the dock downwards and its "View and control" comes under the pointer,
    // drawn held. A click there at once, another 1.2 s after the card came and a third 1.5 s
    // later let nobody in, and the session goes on; the card still asks. The pointer moved 8
    // pixels, "View and control" looks pressable again; moved onto the card's "View only", a
    // click lets the newcomer in as a viewer.
    void a_click_as_a_join_request_comes_lets_nobody_in() {
        std::string port, password;
        std::vector<std::future<std::string>> technicians;
        start_and_let_in(technicians, {"Technicien", "Seconde"}, port, password);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return count("20") == 1; }, 15s)) << read_file(folder_ / "buttons");
        click("31");  // the chat, opened
        ASSERT_TRUE(eventually([&] { return count("33") == 1 && geometry().y == 0; }, 10s)) << geometry().y;
        click("31");  // and closed
        ASSERT_TRUE(eventually([&] { return count("33") == 0; }, 10s)) << read_file(folder_ / "buttons");
        const Geometry dock = geometry();
        ASSERT_EQ(dock.y, 0);
        const Spot stop = *settled_spot("26");
        point_at(stop);
        int status = -1;
        const auto click_here = [&] {
            tool({"xdotool", "click", "1"}, &status);
            EXPECT_EQ(status, 0);
        };

        technicians.push_back(technician(port, password, "Troisieme"));
        std::optional<Spot> card;
        ASSERT_TRUE(eventually([&] { return (card = spot("17", 0)).has_value(); }, 30s)) << "the join card" << read_file(folder_ / "app.log");
        const auto came = std::chrono::steady_clock::now();
        click_here();
        // The card's answer came where Stop was, under the pointer (in screen pixels: the dock grew).
        const Geometry grown = geometry();
        const int x = dock.x + stop.x, y = dock.y + stop.y;
        EXPECT_TRUE(grown.x + card->left <= x && x < grown.x + card->right && grown.y + card->top <= y && y < grown.y + card->bottom)
            << "View and control at " << card->left << "," << card->top << "-" << card->right << "," << card->bottom << ", the pointer at "
            << x - grown.x << "," << y - grown.y;
        std::this_thread::sleep_until(came + 1200ms);
        click_here();
        std::this_thread::sleep_until(came + 2700ms);
        click_here();
        // Drawn held: the neutral grey of a control not yet pressable, not the red of one that lets in.
        const Spot answer = *card;
        const auto edge = [&](const Spot& s) { return std::pair(s.left + static_cast<int>(6 * scale_), (s.top + s.bottom) / 2); };
        const fs::path held = screenshot("join-under-the-pointer");
        EXPECT_EQ(pixel(held, edge(answer).first, edge(answer).second), "227,230,235") << "View and control does not look held";
        keep_picture(held, picture("dock-join-under-the-pointer"));
        session_goes_on({&technicians[0], &technicians[1]}, "clicks as a join request came");
        ASSERT_EQ(count("19"), 2u) << "nobody was let in\n" << read_file(folder_ / "buttons");
        ASSERT_GE(count("17"), 1u) << "the card still asks\n" << read_file(folder_ / "buttons");
        EXPECT_NE(technicians[2].wait_for(0s), std::future_status::ready) << "the newcomer was answered";

        // Moved 8 pixels along "View and control", past the double-click distance: it looks
        // pressable at once.
        const int inset = static_cast<int>(4 * scale_);
        const int along = x - 8 > grown.x + answer.left + inset ? x - 8 : x + 8;
        tool({"xdotool", "mousemove", "--sync", std::to_string(along), std::to_string(y)}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(eventually([&] {
            return pixel(screenshot("join-moved"), edge(answer).first, edge(answer).second) != "227,230,235";
        }, 5s)) << "View and control still looks held once the pointer moved";
        // Then onto "View only", to the point of it nearest to where the pointer was.
        const Spot view_only = *spot("17", 1);
        const int to_x = std::clamp(along, grown.x + view_only.left + inset, grown.x + view_only.right - inset);
        const int to_y = std::clamp(y, grown.y + view_only.top + inset, grown.y + view_only.bottom - inset);
        tool({"xdotool", "mousemove", "--sync", std::to_string(to_x), std::to_string(to_y)}, &status);
        EXPECT_EQ(status, 0);
        std::this_thread::sleep_for(150ms);  // seen there before the click
        click_here();
        ASSERT_TRUE(eventually([&] { return count("19") == 3; }, 15s)) << "the newcomer let in\n" << read_file(folder_ / "buttons");
        // As a viewer: Hand over control is offered on the newcomer's row (the third), and still
        // not on the second technician's, who keeps control.
        const Spot newcomer = *settled_spot("19", 2), second = *spot("19", 1);
        const auto hand_over_on_row = [&](const Spot& row) {
            for (std::size_t n = 0; n < count("20"); ++n)
                if (const auto h = spot("20", n); h && h->top < row.bottom && row.top < h->bottom) return true;
            return false;
        };
        EXPECT_TRUE(hand_over_on_row(newcomer)) << "the newcomer has control\n" << read_file(folder_ / "buttons");
        EXPECT_FALSE(hand_over_on_row(second)) << read_file(folder_ / "buttons");
        stop_for({&technicians[0], &technicians[1], &technicians[2]});
    }

    // The request shows; the pointer rests where Accept is, counting down, and clicks every 400 ms:
    // the clicks during the safety delay do nothing, and the first one after it accepts.
    void clicks_every_400ms_accept_once_the_delay_ends() {
        write_settings("{\n  \"requireApproval\": \"true\"\n}\n");
        start_here();
        const std::string password = copied_password();
        const std::string port = direct_port();
        ASSERT_FALSE(port.empty());
        auto first = technician(port, password, "Technicien");
        ASSERT_TRUE(eventually([&] { return count("16") == 1; }, 30s)) << read_file(folder_ / "app.log");
        std::optional<Spot> accept;
        ASSERT_TRUE(eventually([&] { return (accept = settled_spot("counting-14")).has_value(); }, 5s)) << read_file(folder_ / "buttons");
        point_at(*accept);
        int status = -1;
        bool open = false, answered = false;
        for (int clicks = 0; clicks < 40 && !open && !answered; ++clicks) {
            // Accepted by the click before, which came as the delay ended, before the look below.
            answered = count("16") == 0;
            if (answered) break;
            open = count("14") == 1;  // the delay is over: this click is the first after it
            tool({"xdotool", "click", "1"}, &status);
            EXPECT_EQ(status, 0);
            std::this_thread::sleep_for(400ms);
        }
        ASSERT_TRUE(open || answered) << "Accept never opened\n" << read_file(folder_ / "buttons");
        // Accepted by that click: the session docks the window.
        ASSERT_TRUE(eventually([&] { return geometry().width < static_cast<int>(576 * scale_); }, 10s))
            << "the first click after the delay did not accept\n" << read_file(folder_ / "buttons");
        stop_for({&first});
    }

    // The person types in the chat's input as a join card comes: the card moves the input down the
    // dock, and what they type goes on into the same line; Enter sends all of it.
    void typing_in_the_chat_as_a_join_card_comes_sends_the_whole_line() {
        std::string port, password;
        std::vector<std::future<std::string>> technicians;
        start_and_let_in(technicians, {"Technicien"}, port, password);
        if (HasFatalFailure()) return;
        click("31");  // the chat, opened
        std::optional<Spot> input;
        ASSERT_TRUE(eventually([&] { return (input = settled_spot("input")).has_value(); }, 10s)) << read_file(folder_ / "buttons");
        point_and_click(*input);
        tool({"xdotool", "windowfocus", "--sync", window_});
        tool({"xdotool", "type", "--delay", "20", "def"});
        technicians.push_back(technician(port, password, "Seconde"));
        ASSERT_TRUE(eventually([&] { return count("17") >= 1; }, 30s)) << "the join card" << read_file(folder_ / "app.log");
        tool({"xdotool", "type", "--delay", "20", "ghi"});
        tool({"xdotool", "key", "Return"});
        std::this_thread::sleep_for(1s);  // the line reaches the technician
        pointer_away();
        click("26");
        const std::string report = controller_report(technicians[0]);
        EXPECT_NE(report.find("\"outcome\": \"accepted\""), std::string::npos) << report;
        EXPECT_NE(report.find("\"chats\": [\"defghi\"]"), std::string::npos) << report;
        controller_report(technicians[1]);
    }

    // The person types in another program while a technician sends a chat message, first with the
    // dock open beside that program, then with the window minimised; each time the chat's line had
    // the keyboard when the person left the window. The keyboard stays with the other program and
    // every key typed goes there, Enter included, so the technician receives no chat text.
    // Minimised, the window comes back in sight above the other program, and a click on its chat
    // line gives it the keyboard again.
    void a_chat_message_leaves_the_keyboard_with_the_program_the_person_types_in() {
        // The technician sends its next chat message when this file shows, and removes it.
        const fs::path send_now = folder_ / "send-now";
        const auto chat_message = [](const std::string& id) {
            return "30:{\"t\":\"msg\",\"id\":\"" + id + "\",\"text\":\"Bonjour du technicien\",\"at\":1}";
        };
        std::string port, password;
        std::vector<std::future<std::string>> technicians;
        start_and_let_in(technicians, {"Technicien"}, port, password,
                         {"--send-when", send_now.string(), "--send", chat_message("m1"), "--send", chat_message("m2")});
        if (HasFatalFailure()) return;
        click("31");  // the chat, opened
        std::optional<Spot> input;
        ASSERT_TRUE(eventually([&] { return (input = settled_spot("input")).has_value(); }, 10s)) << read_file(folder_ / "buttons");
        // The chat's history: the scroll area just above the input.
        std::optional<Spot> history;
        for (std::size_t n = 0; n < count("scroll"); ++n) {
            const auto area = spot("scroll", n);
            if (area && area->bottom <= input->top && (!history || area->bottom > history->bottom)) history = area;
        }
        ASSERT_TRUE(history) << read_file(folder_ / "buttons");

        // The other program, left of the dock.
        const int other_x = 40, other_y = 200, other_width = 400, other_height = 300;
        xtest::TestWindow other(server_.display(), other_x, other_y, other_width, other_height, /*managed=*/true);
        const std::string other_window = std::to_string(other.id());
        const auto keyboard_with = [&] { return first_line(tool({"xdotool", "getwindowfocus"})); };
        const auto type_in_the_other = [&](const std::string& keys, bool enter) {
            const std::string before = other.typed();
            tool({"xdotool", "type", "--delay", "20", keys});
            if (enter) tool({"xdotool", "key", "Return"});
            const std::string expected = before + keys + (enter ? "\r" : "");
            EXPECT_TRUE(other.wait_for([&](const auto&) { return other.typed() == expected; })) << "typed: " << other.typed();
        };
        const auto give_the_chat_line_the_keyboard = [&] {
            point_and_click(*input);
            ASSERT_TRUE(eventually([&] { return keyboard_with() == window_; }, 5s)) << "the chat's line, clicked";
        };
        const auto go_to_the_other_program = [&] {
            int status = -1;
            tool({"xdotool", "mousemove", "--sync", std::to_string(other_x + other_width / 2),
                  std::to_string(other_y + other_height / 2), "click", "1"},
                 &status);
            EXPECT_EQ(status, 0);
            ASSERT_TRUE(eventually([&] { return keyboard_with() == other_window; }, 5s)) << keyboard_with();
        };
        // The technician's next message, sent while the person types; `shown`: the window shows it.
        const auto message_comes_while_typing = [&](const std::string& first, const std::string& then,
                                                     const std::function<bool()>& shown, const std::string& how) {
            type_in_the_other(first, false);
            { std::ofstream trigger(send_now); }
            ASSERT_TRUE(eventually([&] { return !fs::exists(send_now); }, 10s)) << "the technician sent nothing";
            ASSERT_TRUE(eventually(shown, 10s)) << "the message never showed, " << how;
            // A window that takes the keyboard has it within a moment of asking.
            EXPECT_FALSE(eventually([&] { return keyboard_with() != other_window; }, 1s))
                << "the keyboard went to " << keyboard_with() << " (the window is " << window_ << "), " << how;
            type_in_the_other(then, true);
            EXPECT_EQ(keyboard_with(), other_window) << how;
        };

        // The dock open beside the other program: the message shows in the history.
        give_the_chat_line_the_keyboard();
        if (HasFatalFailure()) return;
        go_to_the_other_program();
        if (HasFatalFailure()) return;
        const auto history_picture = [&](const std::string& name) {
            const fs::path cut = folder_ / (name + "-history.png");
            xtest::run_program({"/usr/bin/convert", screenshot(name).string(), "-crop",
                                std::to_string(history->right - history->left) + "x" + std::to_string(history->bottom - history->top) +
                                    "+" + std::to_string(history->left) + "+" + std::to_string(history->top),
                                cut.string()},
                               20s);
            return cut;
        };
        const fs::path empty_history = history_picture("before-message");
        message_comes_while_typing("abc", "def", [&] {
            int status = -1;
            tool({"compare", "-metric", "AE", empty_history.string(), history_picture("after-message").string(), "null:"}, &status);
            return WIFEXITED(status) && WEXITSTATUS(status) == 1;  // they differ
        }, "the dock open");

        // Minimised: the window comes back in sight, above the other program.
        give_the_chat_line_the_keyboard();
        if (HasFatalFailure()) return;
        const auto shown_on_screen = [&] { return tool({"xwininfo", "-id", window_}).find("IsViewable") != std::string::npos; };
        tool({"xdotool", "windowminimize", "--sync", window_});
        ASSERT_TRUE(eventually([&] { return !shown_on_screen(); }, 5s)) << "not minimised";
        go_to_the_other_program();
        if (HasFatalFailure()) return;
        message_comes_while_typing("ghi", "jkl", shown_on_screen, "the window minimised");
        // Back as it was: not hidden, and still above other windows.
        const std::string state = tool({"xprop", "-id", window_, "_NET_WM_STATE"});
        EXPECT_EQ(state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << state;
        EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
        const std::string stacking = tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        std::ostringstream ours, theirs;
        ours << "0x" << std::hex << std::stoul(window_);
        theirs << "0x" << std::hex << other.id();
        EXPECT_GT(stacking.find(ours.str()), stacking.find(theirs.str())) << "not raised: " << stacking;
        give_the_chat_line_the_keyboard();

        pointer_away();
        click("26");
        const std::string report = controller_report(technicians[0]);
        EXPECT_NE(report.find("\"outcome\": \"accepted\""), std::string::npos) << report;
        EXPECT_NE(report.find("\"chats\": []"), std::string::npos) << report;
    }

    int width_, height_, panel_;
    std::string size_name_;
    std::optional<BottomPanel> panel_window_;
};

class Screen1366At150 : public SmallScreenTest {
protected:
    Screen1366At150() : SmallScreenTest(1366, 768, 0, 1.5, "1366-150") {}
};

class Screen1280WithPanel : public SmallScreenTest {
protected:
    Screen1280WithPanel() : SmallScreenTest(1280, 720, 40, 1, "1280-panel") {}
};

TEST_P(Screen1366At150, TheHomeShowsThePasswordAndTheMainButton) { the_home_shows_its_main_action(); }
TEST_P(Screen1280WithPanel, TheHomeShowsThePasswordAndTheMainButton) { the_home_shows_its_main_action(); }
TEST_P(Screen1366At150, ARequestIsAnsweredAndASecondTechnicianTakesControl) { two_technicians_share_the_session(); }
TEST_P(Screen1280WithPanel, ARequestIsAnsweredAndASecondTechnicianTakesControl) { two_technicians_share_the_session(); }

INSTANTIATE_TEST_SUITE_P(Languages, Screen1366At150, ::testing::Values("en", "fr", "ar"));
INSTANTIATE_TEST_SUITE_P(Languages, Screen1280WithPanel, ::testing::Values("en", "fr", "ar"));

// A double-click where a press changes what lies under the pointer, at 1280 x 720 with a panel.
class DoubleClickAt1280WithPanel : public SmallScreenTest {
protected:
    DoubleClickAt1280WithPanel() : SmallScreenTest(1280, 720, 40, 1, "1280-panel") {}
};

TEST_P(DoubleClickAt1280WithPanel, TakingControlBackWithADoubleClickKeepsTheSession) {
    a_double_click_takes_control_back_and_the_session_goes_on();
}
TEST_P(DoubleClickAt1280WithPanel, RemovingWithADoubleClickRemovesOneTechnician) { a_double_click_removes_one_technician(); }

INSTANTIATE_TEST_SUITE_P(Languages, DoubleClickAt1280WithPanel, ::testing::Values("en"));

// A control that comes under a resting pointer, at 1280 x 720 with a panel at 150 %: by the host's
// news (a join request), by the person's own clicks slower than a double-click or more of them,
// and by the end of the request's safety delay; and the chat's input that keeps the keyboard as a
// card comes.
class RestingPointerAt1280WithPanelAt150 : public SmallScreenTest {
protected:
    RestingPointerAt1280WithPanelAt150() : SmallScreenTest(1280, 720, 40, 1.5, "1280-panel-150") {}
};

TEST_P(RestingPointerAt1280WithPanelAt150, ClicksAsAJoinRequestComesLetNobodyInUntilThePointerMoves) {
    a_click_as_a_join_request_comes_lets_nobody_in();
}
TEST_P(RestingPointerAt1280WithPanelAt150, SlowDoubleAndTripleClicksOnTakeBackControlKeepTheSession) {
    slow_and_triple_clicks_take_control_back_and_the_session_goes_on();
}
TEST_P(RestingPointerAt1280WithPanelAt150, ClicksOnAcceptAcceptAtTheFirstClickAfterTheSafetyDelay) {
    clicks_every_400ms_accept_once_the_delay_ends();
}
TEST_P(RestingPointerAt1280WithPanelAt150, TypingInTheChatAsAJoinCardComesSendsTheWholeLine) {
    typing_in_the_chat_as_a_join_card_comes_sends_the_whole_line();
}

INSTANTIATE_TEST_SUITE_P(Languages, RestingPointerAt1280WithPanelAt150, ::testing::Values("en"));

// The host's news while the person types in another program, at 1280 x 720 with a panel.
class TypingElsewhereAt1280WithPanel : public SmallScreenTest {
protected:
    TypingElsewhereAt1280WithPanel() : SmallScreenTest(1280, 720, 40, 1, "1280-panel") {}
};

TEST_P(TypingElsewhereAt1280WithPanel, AChatMessageLeavesTheKeyboardWithTheProgramThePersonTypesIn) {
    a_chat_message_leaves_the_keyboard_with_the_program_the_person_types_in();
}

INSTANTIATE_TEST_SUITE_P(Languages, TypingElsewhereAt1280WithPanel, ::testing::Values("en"));

// The session screen with the chat open in a window too short for all of it: the chat, its input
// and its send button stand whole above "Arrêter" as the screen opens, and beside it the secondary
// actions as icons (pause, the chat, the dock), each naming itself while the pointer rests on it;
// the rest of the screen scrolls above the chat, its last switch two wheel steps away at most.
TEST_F(WindowTest, TheSessionScreenHoldsTheChatStopAndItsActionsAndTheRestIsWithinTwoWheelSteps) {
    for (const char* language : {"fr", "ar"}) {
        start({language});
        const std::string password = copied_password();
        const std::string port = direct_port();
        ASSERT_FALSE(port.empty());
        auto controller = std::async(std::launch::async, [&] {
            return xtest::run_program(
                controller_command(port, password,
                                   {"--timeout", "60", "--send", "30:{\"t\":\"msg\",\"id\":\"m1\",\"text\":\"Bonjour\",\"at\":1}",
                                    "--until-closed"}),
                120s);
        });
        // Docked with the chat; its screen button opens the whole session screen.
        ASSERT_TRUE(eventually([&] { return geometry().width == 340; })) << read_file(folder_ / "app.log");
        click("34");
        // The screen's own scroll area, then the chat history's; the input, send and stop.
        std::optional<Spot> body, history, input, send, stop;
        ASSERT_TRUE(eventually([&] {
            return geometry().width == 576 && (body = spot("scroll", 0)) && (history = spot("scroll", 1)) &&
                   (input = spot("input")) && (send = spot("33")) && (stop = spot("26"));
        })) << read_file(folder_ / "buttons");
        // "Arrêter" is the footer: 52 high with 12 above it.
        const int footer_top = stop->top - 12;
        for (const Spot& held : {*history, *input, *send}) {
            EXPECT_GE(held.top, body->bottom) << "below the scrolling rest";
            EXPECT_LE(held.bottom, footer_top) << "above the footer";
        }
        // Pause, the chat's button and the dock's, whole in the footer's row beside "Arrêter".
        for (const char* kind : {"24", "31", "34"}) {
            const auto icon = spot(kind);
            ASSERT_TRUE(icon) << kind;
            EXPECT_GE(icon->top, footer_top) << kind;
            EXPECT_LE(icon->bottom, geometry().height) << kind;
        }
        // The last permission switch: whole in the rest's area after two wheel steps over it.
        const std::size_t switches = count("23");
        ASSERT_GT(switches, 0u) << read_file(folder_ / "buttons");
        int status = -1;
        tool({"xdotool", "mousemove", "--window", window_, std::to_string(body->x), std::to_string(body->y)}, &status);
        EXPECT_EQ(status, 0);
        tool({"xdotool", "click", "--repeat", "2", "--delay", "30", "5"}, &status);  // the wheel, down
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(eventually([&] {
            const auto last = spot("23", switches - 1);
            const auto area = spot("scroll", 0);
            return last && area && last->top >= area->top && last->bottom <= area->bottom;
        }, 5s)) << read_file(folder_ / "buttons");
        keep_picture(settled_screenshot(std::string("wheel-") + language), std::string("session-chat-scrolled-") + language);
        if (std::string(language) == "fr") {
            // Resting on the dock's icon names it in a dark box above it (the window ends below).
            const Spot dock = *spot("34");
            const int probe_y = dock.top - static_cast<int>(8 * scale_);
            const auto lightness = [&](const std::string& rgb) {
                int r = 0, g = 0, b = 0;
                std::sscanf(rgb.c_str(), "%d,%d,%d", &r, &g, &b);
                return (r + g + b) / 3;
            };
            EXPECT_GT(lightness(pixel(screenshot("before-rest"), dock.x, probe_y)), 128);
            tool({"xdotool", "mousemove", "--window", window_, std::to_string(dock.x), std::to_string(dock.y)}, &status);
            EXPECT_TRUE(eventually([&] { return lightness(pixel(screenshot("resting"), dock.x, probe_y)) < 64; }, 5s));
        }
        click("26");  // "Arrêter"
        const std::string report = controller.get();
        EXPECT_NE(report.find("\"outcome\": \"accepted\""), std::string::npos) << report;
        xtest::stop_child(app_);
        app_ = -1;
    }
}

}  // namespace
}  // namespace zanur::test
