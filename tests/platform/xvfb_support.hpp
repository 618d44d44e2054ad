// A private X server for end-to-end tests (Xvfb picks a free display itself and reports it
// when ready), and a small test window that records what reaches it.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/x11_connection.hpp"

namespace zanur::xtest {

class Xvfb {
public:
    // Starts a server with one screen of width × height × 24; `extra` arguments go to Xvfb.
    // Fails the test (and leaves `ok()` false) when the server does not come up within 10 s.
    Xvfb(int width = 1920, int height = 1080, std::vector<std::string> extra = {});
    ~Xvfb();
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

// Runs a program with DISPLAY set; returns its standard output (nothing on failure).
std::string run_tool(const std::string& display, const std::vector<std::string>& argv, int* status = nullptr);

struct RecordedEvent {
    int type = 0;
    unsigned button = 0;
    int x = 0, y = 0;  // window coordinates
    std::string text;  // characters of a key press
    KeySym keysym = 0;
};

class TestWindow {
public:
    TestWindow(const std::string& display, int x, int y, int w, int h);
    ~TestWindow();

    // Fills the window with B,G,R pixels (w·h·4 bytes) and waits until the server drew them.
    void paint(const std::vector<std::uint8_t>& bgrx);
    void move(int x, int y);
    void focus();
    // Reads events until `done` holds for the recorded list or the time is up.
    bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    std::string typed() const;
    const std::vector<RecordedEvent>& events() const { return events_; }
    void clear() { events_.clear(); }
    Window id() const { return window_; }

private:
    void pump_one();
    std::unique_ptr<x11::Connection> c_;
    Window window_ = 0;
    int w_, h_;
    std::vector<RecordedEvent> events_;
};

}  // namespace zanur::xtest
