// Console mode in a real terminal: the program runs in a tmux pane, the test types with
// send-keys and reads the screen with capture-pane.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/usage.hpp"
#include "common/text.hpp"
#include "rendezvous/double/service_double.hpp"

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

// The command's exit status and its standard output.
std::pair<int, std::string> run_with_status(const std::string& command) {
    std::string out;
    int status = -1;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int raw = ::pclose(p);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return {status, out};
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

    // The libraries and files the program has mapped (its /proc maps), read while it runs: the
    // program is the pane's descendant (under the wrapper, if any) that runs zanur-support.
    std::string program_maps() {
        std::vector<std::string> pids{std::to_string(std::atoi(run("tmux -L " + socket_ + " display -p -t t '#{pane_pid}'").c_str()))};
        while (!pids.empty()) {
            const std::string pid = pids.back();
            pids.pop_back();
            std::error_code ec;
            if (fs::read_symlink("/proc/" + pid + "/exe", ec).filename() == "zanur-support") return run("cat /proc/" + pid + "/maps");
            std::istringstream children(run("cat /proc/" + pid + "/task/*/children"));
            for (std::string child; children >> child;) pids.push_back(child);
        }
        return {};
    }

    // The program's settings folder (XDG_CONFIG_HOME).
    fs::path config_dir() const { return dir_ / "config"; }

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

    // Waits (bounded) until the screen matches `pattern`; its first group then, else "".
    std::string first_group(const std::regex& pattern, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string text = screen();
            std::smatch m;
            if (std::regex_search(text, m, pattern)) return m[1];
            std::this_thread::sleep_for(50ms);
        }
        return {};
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

// Which of the libraries that an idle console has no use for its maps name: the window's
// toolkit, and what only a session or a controller's request opens (QUIC's TLS, the video
// encoders, sound, the data channel's SCTP, Unicode case tables); on a machine without a system
// bus, the D-Bus client of the power watch too.
std::string idle_libraries_mapped(const std::string& maps) {
    std::vector<std::string> unused{"libQt6",   "libgnutls", "libnettle",  "libx264",  "libopenh264",
                                    "libx265",  "libopus",   "libpulse",   "libusrsctp", "libicuuc"};
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS") && !fs::exists("/run/dbus/system_bus_socket")) unused.push_back("libsystemd");
    std::string found;
    for (const auto& name : unused)
        if (maps.find(name) != std::string::npos) found += name + " ";
    return found;
}

TEST(Terminal, StatusLinesCommandsAndQuit) {
    Terminal t("cli", "C.UTF-8");
    ASSERT_TRUE(t.shows("Zanur Support 1.0.41 — console mode (Ctrl+C to quit)")) << t.screen();
    ASSERT_TRUE(t.shows("ID: --- --- ---    Password: ")) << t.screen();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("Connecting to Zanur…"), std::string::npos);
    EXPECT_NE(screen.find("Service: connecting…"), std::string::npos);
    EXPECT_NE(screen.find("Remote command execution: allowed"), std::string::npos);
    EXPECT_NE(screen.find("Screen sharing unavailable here"), std::string::npos);  // no display
    // Console mode never loads the window's toolkit, nor what only a session uses.
    const std::string maps = t.program_maps();
    EXPECT_NE(maps.find("zanur-support"), std::string::npos) << maps;
    EXPECT_EQ(idle_libraries_mapped(maps), "") << maps;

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

// The variables that point a console at the service double.
std::string service_variables(const zanur::rendezvous::test::ServiceDouble& service) {
    return "ZANUR_RDV_CA_CERT=" + quote(service.ca_path()) + " ZANUR_RDV_PRESENCE_URL=" + quote(service.presence_url()) +
           " ZANUR_RDV_API_URL=" + quote(service.api_base()) + " ZANUR_RDV_OBSERVER=" + quote(service.observer());
}

std::string in_groups_of_three(const std::string& digits) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && i % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

// Against the rendezvous service double: the console shows the ID the service gave at
// enrolment, and the temporary session code it issues on "code".
TEST(Terminal, ShowsTheIdAndSessionCodeOfTheRendezvousService) {
    zanur::rendezvous::test::ServiceDouble service;
    ASSERT_TRUE(service.ok());
    const std::string vars = service_variables(service);
    Terminal t("cli", "C.UTF-8", vars);
    ASSERT_TRUE(service.wait_for([](const auto& s) { return s.at("handshakes").as_int64() == 1; }, 30s)) << t.screen();
    const auto devices = service.state().at("devices").as_object();
    ASSERT_EQ(devices.size(), 1u);
    const std::string id = in_groups_of_three(std::string(devices.begin()->value().as_string()));
    EXPECT_TRUE(t.shows("ID: " + id + "    Password: ")) << t.screen();
    EXPECT_TRUE(t.shows("[zanur] WARNING: rendezvous configuration overridden (dev/test):")) << t.screen();
    t.line("code");
    ASSERT_TRUE(service.wait_for([](const auto& s) { return s.at("issued_codes").as_array().size() == 1; })) << t.screen();
    const std::string code(service.state().at("issued_codes").as_array()[0].as_string());
    EXPECT_TRUE(t.shows("Session code: " + in_groups_of_three(code))) << t.screen();
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
    EXPECT_EQ(service.state().at("enrolments").as_int64(), 1);
}

// On an X display the screen is shared: the capture, cursor and input objects of the display
// start with the engine and stop with it.
TEST(Terminal, OnAnXDisplayTheScreenIsShared) {
    Terminal t("cli", "C.UTF-8", "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp'");
    ASSERT_TRUE(t.shows("ID: --- --- ---    Password: ")) << t.screen();
    const std::string maps = t.program_maps();
    EXPECT_NE(maps.find("libX11"), std::string::npos) << maps;
    EXPECT_EQ(idle_libraries_mapped(maps), "") << maps;
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("Stopped."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Screen sharing unavailable"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[zanur] affichage"), std::string::npos) << screen;
}

// The password and direct port the console shows, once it shows them.
struct Reach {
    std::string password;
    std::string port;
};

// The address is a diagnostic line written as the listener's address arrives; the line with
// the password is drawn after it, a moment later: wait for each.
Reach reach_of(Terminal& t) {
    Reach r;
    r.port = t.first_group(std::regex("127\\.0\\.0\\.1:([0-9]+)"));
    r.password = t.first_group(std::regex("Password: (\\S+)"));
    EXPECT_FALSE(r.port.empty()) << t.screen();
    return r;
}

// Runs the independent Python controller against the console's host in the background; its
// JSON report is the future's value.
std::future<std::string> controller(const Reach& r, const std::string& extra) {
    const std::string script = std::string(ZANUR_SOURCE_DIR) + "/tests/peers/vexo_controller.py";
    // Debian's interpreter: it has the image decoders the frame check needs.
    const std::string command = "/usr/bin/python3 " + quote(script) + " --connect 127.0.0.1:" + r.port + " --password " +
                                quote(r.password) + " --name Technicien --timeout 40 " + extra + " 2>&1";
    return std::async(std::launch::async, [command] { return run(command); });
}

std::string words_of(const std::string& report) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex("\"words\": \\[([^\\]]*)\\]"))) return {};
    std::string words = m[1];
    std::string out;
    for (char c : words)
        if (c != '"' && c != ',') out += c;
    return out;
}

// The person at the terminal sees the request with the six words and accepts it: only then is
// the controller let in, and it receives its session description and the screen in tiles.
TEST(Terminal, AConnectionRequestIsAcceptedAtTheTerminal) {
    Terminal t("cli", "C.UTF-8", "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp'");
    const Reach r = reach_of(t);
    ASSERT_FALSE(r.password.empty());
    // The controller asks for the verification words, then stays until the host ends.
    auto report = controller(r, "--frames t --watch 6 --max-frames 1 --send '20:{\"sas\":true}'");
    ASSERT_TRUE(t.shows("Connection request:")) << t.screen();
    ASSERT_TRUE(t.shows("Accept? [y/N]")) << t.screen();
    EXPECT_EQ(report.wait_for(1s), std::future_status::timeout) << "let in before the answer: " << report.get();
    t.line("y");
    ASSERT_TRUE(t.shows("fingerprint:")) << t.screen();
    t.line("quit");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 9s);  // the stop's bounds, with a session running
    const std::string json = report.get();
    EXPECT_NE(json.find("\"outcome\": \"accepted\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"waited\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"other_codes\": [16"), std::string::npos) << json;  // the description came first
    // The whole 800×600 screen arrived and decoded.
    EXPECT_NE(json.find("\"height\": 600"), std::string::npos) << json;
    EXPECT_NE(json.find("\"width\": 800"), std::string::npos) << json;
    const std::string words = words_of(json);
    ASSERT_EQ(std::count(words.begin(), words.end(), ' '), 5) << json;  // six words
    EXPECT_TRUE(t.shows(words)) << "the terminal shows the controller's six words\n" << t.screen();
}

std::string to_hex(const std::string& text) {
    return zanur::text::hex_lower({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// With files allowed at the console and a files root, the accepted controller lists that folder,
// creates a folder in it, sends a file into it and reads a file back; nothing outside the root is
// offered.
TEST(Terminal, TheAcceptedControllerUsesTheFilesRoot) {
    const fs::path root = fs::temp_directory_path() / ("zanur-term-files-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "shared-report.txt") << "numbers";
    const std::string sent = "sent by the technician";
    Terminal t("cli --allow files", "C.UTF-8", "env ZANUR_FILES_ROOT=" + quote(root.string()));
    const Reach r = reach_of(t);
    ASSERT_FALSE(r.password.empty());
    // The upload's data message is binary: its request id (3, four bytes big-endian), then the bytes.
    // The read's data: its request id (4), the offset (0), then the file's bytes.
    const std::string read_back = "0000000400000000" + to_hex("numbers");
    auto report = controller(r, "--send '64:{\"id\":1,\"path\":\"/\"}' "
                                "--send '69:{\"id\":2,\"path\":\"/\",\"name\":\"from-technician\",\"op\":\"mkdir\"}' "
                                "--send '66:{\"id\":3,\"path\":\"/from-technician/notes.txt\",\"size\":" +
                                    std::to_string(sent.size()) + "}' "
                                "--send-hex '67:00000003" + to_hex(sent) + "' "
                                "--send '68:{\"id\":3}' "
                                "--send '65:{\"id\":4,\"path\":\"/shared-report.txt\",\"offset\":0,\"length\":7}' "
                                "--collect 20 --collect-until 73:" + read_back);
    ASSERT_TRUE(t.shows("Accept? [y/N]")) << t.screen();
    t.line("y");
    const fs::path uploaded = root / "from-technician" / "notes.txt";
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(uploaded) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::is_directory(root / "from-technician")) << t.screen();
    std::string arrived;
    std::getline(std::ifstream(uploaded), arrived);
    EXPECT_EQ(arrived, sent) << t.screen();
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
    const std::string json = report.get();
    EXPECT_NE(json.find("\"outcome\": \"accepted\""), std::string::npos) << json;
    EXPECT_NE(json.find(to_hex("shared-report.txt")), std::string::npos) << "the listing names the root's file\n" << json;
    EXPECT_NE(json.find("\"" + read_back + "\""), std::string::npos) << "the file read back\n" << json;
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The control messages (code 20) the controller collected, decoded, one per line.
std::string control_messages(const std::string& report) {
    std::smatch m;
    std::string out;
    if (!std::regex_search(report, m, std::regex("\"20\": \\{\"bodies_hex\": \\[([^\\]]*)\\]"))) return out;
    const std::string list = m[1];
    const std::regex quoted("\"([0-9a-f]*)\"");
    for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
        out += from_hex((*it)[1]) + "\n";
    return out;
}

// With command execution allowed, the accepted controller runs a command that prints and one
// that fails: it reads the output and both exit codes, and the audit log records both runs.
TEST(Terminal, TheAcceptedControllerRunsCommands) {
    Terminal t("cli --allow exec", "C.UTF-8", "env ZANUR_ALLOW_EXEC=1");
    const Reach r = reach_of(t);
    ASSERT_FALSE(r.password.empty());
    // The two commands run side by side and either may end first: the controller collects
    // until both exits have come (on a busy machine that can take a while: the bound is wide).
    const auto exit_of = [](int id, int code) {
        return " --collect-until 20:" + to_hex(R"({"exec":{"canceled":false,"exit":)" + std::to_string(code) + R"(,"id":)" +
                                               std::to_string(id) + R"(,"timedOut":false,"truncated":false}})");
    };
    auto report = controller(r, "--send '20:{\"exec\":{\"info\":true}}' "
                                "--send '20:{\"exec\":{\"id\":1,\"cmd\":\"echo zanur-e2e\",\"shell\":\"sh\"}}' "
                                "--send '20:{\"exec\":{\"id\":2,\"cmd\":\"echo broken >&2; exit 7\",\"shell\":\"bash\"}}' "
                                "--collect 30" +
                                    exit_of(1, 0) + exit_of(2, 7));
    ASSERT_TRUE(t.shows("Accept? [y/N]")) << t.screen();
    t.line("y");
    const std::string json = report.get();
    EXPECT_NE(json.find("\"outcome\": \"accepted\""), std::string::npos) << json;
    const std::string messages = control_messages(json);
    // "zanur-e2e\n" and "broken\n" in Base64.
    for (const char* expected : {R"({"exec":{"id":1,"started":true}})", R"({"exec":{"data":"emFudXItZTJlCg==","id":1,"stream":"out"}})",
                                 R"("exit":0,"id":1,)", R"({"exec":{"data":"YnJva2VuCg==","id":2,"stream":"err"}})",
                                 R"("exit":7,"id":2,)", R"("shells":["sh","bash")"})
        EXPECT_NE(messages.find(expected), std::string::npos) << expected << "\n" << messages << json;
    // The engine writes a finish entry as each exit goes out, in the order the commands end:
    // wait for all of them, bounded.
    const std::vector<std::string> entries{"execStarted", "id=1 shell=sh cmd=echo zanur-e2e", "id=1 exit=0", "id=2 exit=7"};
    const auto all_in = [&entries](const std::string& log) {
        return std::all_of(entries.begin(), entries.end(), [&log](const auto& e) { return log.find(e) != std::string::npos; });
    };
    std::string log;
    for (const auto end = std::chrono::steady_clock::now() + 20s; !all_in(log) && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
        std::ifstream audit(t.config_dir() / "Zanur Support" / "audit.jsonl");
        log.assign(std::istreambuf_iterator<char>(audit), {});
    }
    for (const auto& expected : entries) EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
}

TEST(Terminal, AConnectionRequestIsRefusedAtTheTerminal) {
    Terminal t("cli", "C.UTF-8", "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp'");
    const Reach r = reach_of(t);
    ASSERT_FALSE(r.password.empty());
    auto report = controller(r, "");
    ASSERT_TRUE(t.shows("Accept? [y/N]")) << t.screen();
    t.line("n");
    const std::string json = report.get();
    EXPECT_NE(json.find("\"outcome\": \"refused\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"reason\": 2"), std::string::npos) << json;  // denied by the user
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
}

// The README's first try, typed as written there: the controller leaves with the protocol's
// goodbye, so the console says the session ended and the host logs no error for it. The password
// is renewed after the session, as the console says beside it and the README says: the same line
// run again is refused, and the controller's exit status says so.
TEST(Terminal, TheReadmesFirstTryEndsCleanly) {
    Terminal t("cli", "C.UTF-8", "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp'");
    const Reach r = reach_of(t);
    ASSERT_FALSE(r.password.empty());
    EXPECT_TRUE(t.shows("Password: " + r.password + " (renewed after each session)")) << t.screen();
    const std::string script = std::string(ZANUR_SOURCE_DIR) + "/tests/peers/vexo_controller.py";
    const std::string readme_line = "/usr/bin/python3 " + quote(script) + " --connect 127.0.0.1:" + r.port + " --password " +
                                    quote(r.password) + " --timeout 60 2>&1";
    auto report = std::async(std::launch::async, [&] { return run_with_status(readme_line); });
    ASSERT_TRUE(t.shows("Accept? [y/N]")) << t.screen();
    t.line("y");
    const auto [status, json] = report.get();
    EXPECT_EQ(status, 0) << json;
    EXPECT_NE(json.find("\"outcome\": \"accepted\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"error\""), std::string::npos) << json;
    ASSERT_TRUE(t.shows("Session ended (")) << t.screen();
    std::this_thread::sleep_for(300ms);  // a log line about the end would follow at once
    const std::string screen = t.screen();
    for (const char* error : {"erreur de protocole", "connexion perdue", "sans bye"})
        EXPECT_EQ(screen.find(error), std::string::npos) << error << "\n" << screen;
    // The README tells a first try's end as the console shows it: the controller leaves at once.
    std::ifstream readme_file(std::string(ZANUR_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(readme_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(screen.find("Session ended (0 s)."), std::string::npos) << screen;
    EXPECT_NE(readme.find("`Session ended (0 s).`"), std::string::npos);
    // The host's own lines speak the console's language too.
    EXPECT_NE(screen.find("VEXO host: [protocol] incoming connection from 127.0.0.1"), std::string::npos) << screen;
    for (const char* french : {"VEXO hôte", "Capture native", "[protocole]", "sondage"})
        EXPECT_EQ(screen.find(french), std::string::npos) << french << "\n" << screen;

    // A new password once the session is over; the old one is refused, with a failing status.
    const std::string renewed = t.first_group(std::regex("Session ended \\(0 s\\)\\.[\\s\\S]*Password: (\\S+)"));
    EXPECT_FALSE(renewed.empty()) << t.screen();
    EXPECT_NE(renewed, r.password) << t.screen();
    EXPECT_NE(std::regex_replace(readme, std::regex("\\s+"), " ").find("The password is renewed after each session"),
              std::string::npos);
    const auto [again, refused] = run_with_status(readme_line);
    EXPECT_NE(refused.find("\"outcome\": \"refused\""), std::string::npos) << refused;
    EXPECT_EQ(again, 3) << refused;
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
}

// French words and typography that no English line holds: its accented letters, the space French
// puts before a colon, and words of the host's French lines.
std::vector<std::string> french_in(const std::string& screen) {
    static const std::vector<std::string> markers{"à", "â", "ç", "é", "è", "ê", "ë", "î", "ï", "ô", "ù", "û", "œ", "É",
                                                  "connexion", " pair ", " du ", " des ", " les ", " une ", " avec ",
                                                  " sans ", " pas ", " non ", " depuis ", " durée "};
    std::vector<std::string> found;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        const bool marked =
            std::any_of(markers.begin(), markers.end(), [&](const std::string& m) { return line.find(m) != std::string::npos; });
        if (marked || std::regex_search(line, std::regex("[^ ] : "))) found.push_back(line);
    }
    return found;
}

// An English console, through the paths whose lines used to be French: the rendezvous service's
// test roots, a request by ID that no path answers (no relay granted), a wrong password, and a
// session the host ends as the controller falls silent. Every line on its standard output and
// standard error is English.
TEST(Terminal, AnEnglishConsoleWritesNoFrench) {
    zanur::rendezvous::test::ServiceDouble service;
    ASSERT_TRUE(service.ok());
    const std::string vars = service_variables(service);
    Terminal t("cli", "C.UTF-8", vars + " xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp'");
    ASSERT_TRUE(service.wait_for([](const auto& s) { return s.at("handshakes").as_int64() == 1; }, 30s)) << t.screen();
    // The direct port from its own line: the service's addresses are on loopback too.
    Reach r;
    r.port = t.first_group(std::regex("direct access: .*127\\.0\\.0\\.1:([0-9]+)"));
    r.password = t.first_group(std::regex("Password: (\\S+)"));
    ASSERT_FALSE(r.port.empty() || r.password.empty()) << t.screen();

    // A request by ID that no path answers: the service grants no relay. (On loopback the host
    // sees no public address of its own, so it does not punch.)
    ASSERT_TRUE(service.admin({{"cmd", "connect_request"}}).at("ok").as_bool());

    const std::string script = std::string(ZANUR_SOURCE_DIR) + "/tests/peers/vexo_controller.py";
    const auto controller_line = [&](const std::string& password, const std::string& extra) {
        return "/usr/bin/python3 " + quote(script) + " --connect 127.0.0.1:" + r.port + " --password " + quote(password) +
               " --name Technician --timeout 40 " + extra + " 2>&1";
    };
    const auto [wrong_status, wrong] = run_with_status(controller_line(r.password + "x", ""));
    EXPECT_NE(wrong.find("\"outcome\": \"refused\""), std::string::npos) << wrong;
    EXPECT_NE(wrong_status, 0) << wrong;

    // Let in, it watches a frame and then sends nothing: the host ends the session.
    auto silent = std::async(std::launch::async, [&] {
        return run(controller_line(r.password, "--frames t --watch 2 --max-frames 1 --collect 25"));
    });
    ASSERT_TRUE(t.shows("Accept? [y/N]")) << t.screen();
    t.line("y");
    EXPECT_TRUE(t.shows("Session ended (", 40s)) << t.screen();
    const std::string report = silent.get();
    EXPECT_NE(report.find("\"outcome\": \"accepted\""), std::string::npos) << report;
    EXPECT_TRUE(t.shows("relay not granted (no relay_grant from the rendezvous in time)", 30s)) << t.screen();
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();

    const std::string screen = t.screen();
    for (const char* english : {": 1 authority added", "closed before authentication (refused: wrong password)",
                                "inactivity: nothing more from the controller for 10 s", "Stopped."})
        EXPECT_NE(screen.find(english), std::string::npos) << english << "\n" << screen;
    for (const std::string& line : french_in(screen)) ADD_FAILURE() << "French in an English console: " << line;
}

// Asked for a session code while the service cannot be reached, the console says at once that
// there is none, where it used to stay silent.
TEST(Terminal, ASessionCodeWithoutTheServiceIsRefusedAtOnce) {
    Terminal t("cli", "C.UTF-8",
               "env ZANUR_RDV_PRESENCE_URL=wss://127.0.0.1:9/presence ZANUR_RDV_API_URL=https://127.0.0.1:9");
    ASSERT_TRUE(t.shows("Offline")) << t.screen();
    const auto asked = std::chrono::steady_clock::now();
    t.line("code");
    EXPECT_TRUE(t.shows("Session code unavailable: the Zanur service cannot be reached", 5s)) << t.screen();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    t.line("quit");
    EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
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
    // The README names the console's word as the usage does, and its prompts as the console asks.
    std::ifstream readme_file(std::string(ZANUR_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(readme_file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(help.shows("Usage: zanur-support --console", 2s)) << help.screen();
    EXPECT_NE(readme.find("the same as `--console`"), std::string::npos);
    for (const char* prompt : {"`Accept? [y/N]`", "`Accepter ? [o/N]`"}) EXPECT_NE(readme.find(prompt), std::string::npos) << prompt;

    Terminal wrong("cli --allow Files", "C.UTF-8");
    EXPECT_EQ(wrong.exit_code(10s), 2);
    EXPECT_TRUE(wrong.shows("unknown permission: Files (files, clipboard, ai, exec)", 2s)) << wrong.screen();

    // No display: the console starts on its own, as the usage says, and says why.
    Terminal window("", "C.UTF-8");
    ASSERT_TRUE(window.shows("no display for the window (DISPLAY is not set): console mode.")) << window.screen();
    ASSERT_TRUE(window.shows("console mode (Ctrl+C to quit)")) << window.screen();
    window.line("quit");
    EXPECT_EQ(window.exit_code(10s), 0) << window.screen();
    EXPECT_EQ(window.screen().find("--console"), std::string::npos) << window.screen();
}

// A display that is named but cannot be opened: a DISPLAY left from a closed session, or only a
// WAYLAND_DISPLAY whose socket is gone. The program says which and runs console mode, where the
// toolkit used to end it with SIGABRT after five lines of its own.
TEST(Terminal, ADisplayThatCannotBeOpenedStartsTheConsole) {
    // An X display number nobody serves here, and a Wayland socket that does not exist.
    int free_display = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free_display))) ++free_display;
    const std::string x = ":" + std::to_string(free_display);
    struct Case {
        std::string wrapper, named;
    };
    for (const Case& c : {Case{"env DISPLAY=" + x, "DISPLAY=" + x},
                          Case{"env WAYLAND_DISPLAY=zanur-gone XDG_RUNTIME_DIR=/tmp", "WAYLAND_DISPLAY=zanur-gone"}}) {
        Terminal t("", "C.UTF-8", c.wrapper);
        ASSERT_TRUE(t.shows("[zanur] the window cannot open a display (" + c.named)) << t.screen();
        ASSERT_TRUE(t.shows("console mode (Ctrl+C to quit)")) << t.screen();
        t.line("quit");
        EXPECT_EQ(t.exit_code(10s), 0) << t.screen();
        EXPECT_EQ(t.screen().find("Reinstalling the application"), std::string::npos) << t.screen();
    }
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
