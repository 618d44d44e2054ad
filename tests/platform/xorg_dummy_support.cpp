#include <gtest/gtest.h>

#include "xorg_dummy_support.hpp"
#include "fixtures/x_server.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

namespace zanur::ptest {

namespace {

constexpr const char* CONFIG = R"(Section "Device"
  Identifier "d0"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "m0"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080_60" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1920x1080_50" 148.50 1920 2448 2492 2640 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720_60" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
  Modeline "1024x768_60" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
  Identifier "s0"
  Device "d0"
  Monitor "m0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080_60" "1920x1080_50" "1280x720_60" "1024x768_60"
    Virtual 1920 1080
  EndSubSection
EndSection
)";

}  // namespace

XorgDummy::XorgDummy() {
    std::ofstream(dir_ / "xorg.conf") << CONFIG;
    std::filesystem::create_directories(dir_ / "conf.d");
    auto server = xtest::start_display_server({"Xorg", "-config", (dir_ / "xorg.conf").string(),
                                               "-configdir", (dir_ / "conf.d").string(),
                                               "-logfile", (dir_ / "xorg.log").string(),
                                               "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"},
                                              std::chrono::seconds(15));
    pid_ = server.pid;
    if (!server.error.empty()) {
        ADD_FAILURE() << server.error << " (log: " << (dir_ / "xorg.log") << ")";
        return;
    }
    display_ = server.display;
}

XorgDummy::~XorgDummy() { xtest::stop_child(pid_); }

XrandrCurrent xrandr_current(const std::string& display) {
    std::istringstream lines(xtest::run_tool(display, {"xrandr", "--query"}));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != ' ' || line.find('*') == std::string::npos) continue;
        std::istringstream words(line);
        XrandrCurrent c;
        words >> c.size;
        c.size = c.size.substr(0, c.size.find('_'));
        std::string w;
        while (words >> w)
            if (w.find('*') != std::string::npos) {
                c.rate = w.substr(0, w.find('*'));
                return c;
            }
    }
    return {};
}

}  // namespace zanur::ptest
