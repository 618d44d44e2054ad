#include <gtest/gtest.h>
#include "common/text.hpp"

#include "xvfb_support.hpp"

#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace zanur::xtest {

namespace {

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Xvfb::Xvfb(int width, int height, std::vector<std::string> extra) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto argv = argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "cannot start Xvfb: " << std::strerror(rc);
        return;
    }
    pid_ = pid;
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        ADD_FAILURE() << "Xvfb did not report a display within 10 s";
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string run_tool(const std::string& display, const std::vector<std::string>& argv_in, int* status_out) {
    int fds[2];
    // Close-on-exec, so that a tool that leaves a process behind (xclip serving its selection)
    // does not keep the output open.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<std::string> args = argv_in;
    auto argv = argv_of(args);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_store.emplace_back(*e);
    env_store.push_back("DISPLAY=" + display);
    auto envp = argv_of(env_store);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        if (status_out) *status_out = status;
    } else if (status_out) {
        *status_out = -1;
    }
    close(fds[0]);
    return out;
}

TestWindow::TestWindow(const std::string& display, int x, int y, int w, int h) : w_(w), h_(h) {
    c_ = x11::Connection::open(display);
    if (!c_) {
        ADD_FAILURE() << "cannot open " << display;
        return;
    }
    Display* dpy = c_->display();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask | ExposureMask;
    window_ = XCreateWindow(dpy, c_->root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XMapRaised(dpy, window_);
    wait_for([](const auto& ev) {
        return std::any_of(ev.begin(), ev.end(), [](const RecordedEvent& e) { return e.type == MapNotify; });
    });
    events_.clear();
}

TestWindow::~TestWindow() {
    if (c_ && window_) XDestroyWindow(c_->display(), window_);
}

void TestWindow::paint(const std::vector<std::uint8_t>& bgrx) {
    Display* dpy = c_->display();
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, c_->screen()), 24, ZPixmap, 0,
                                 const_cast<char*>(reinterpret_cast<const char*>(bgrx.data())),
                                 static_cast<unsigned>(w_), static_cast<unsigned>(h_), 32, w_ * 4);
    XPutImage(dpy, window_, DefaultGC(dpy, c_->screen()), image, 0, 0, 0, 0, static_cast<unsigned>(w_),
              static_cast<unsigned>(h_));
    image->data = nullptr;
    XDestroyImage(image);
    XSync(dpy, False);
}

void TestWindow::move(int x, int y) {
    XMoveWindow(c_->display(), window_, x, y);
    XSync(c_->display(), False);
}

void TestWindow::focus() {
    XSetInputFocus(c_->display(), window_, RevertToParent, CurrentTime);
    XSync(c_->display(), False);
}

void TestWindow::pump_one() {
    Display* dpy = c_->display();
    XEvent e;
    XNextEvent(dpy, &e);
    RecordedEvent r;
    r.type = e.type;
    switch (e.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&e.xmapping);
            return;
        case KeyPress: {
            char buf[16];
            KeySym sym = NoSymbol;
            XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
            r.keysym = sym;
            if (const char32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym))) text::append_utf8(r.text, cp);
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            r.button = e.xbutton.button;
            r.x = e.xbutton.x;
            r.y = e.xbutton.y;
            break;
        case MotionNotify:
            r.x = e.xmotion.x;
            r.y = e.xmotion.y;
            break;
        default: break;
    }
    events_.push_back(r);
}

bool TestWindow::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                          std::chrono::milliseconds timeout) {
    if (!c_) return false;
    Display* dpy = c_->display();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (XPending(dpy)) pump_one();
        if (done(events_)) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

std::string TestWindow::typed() const {
    std::string out;
    for (const RecordedEvent& e : events_)
        if (e.type == KeyPress) out += e.text;
    return out;
}

}  // namespace zanur::xtest
