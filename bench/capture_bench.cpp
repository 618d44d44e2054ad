// Capture time of a 1920×1080 monitor on a private Xvfb: the shared-memory path with a
// changed screen (read-back, conversion to RGBA), the shared-image path, and the plain
// image request of a server without shared memory.
#include "platform/backend.hpp"
#include "platform/x11/connection.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A private X server; Xvfb picks a free display and reports it when ready.
class Server {
public:
    explicit Server(bool shared_memory) {
        int fds[2];
        if (pipe(fds) != 0) std::exit(1);
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "1920x1080x24", "-nolisten", "tcp"};
        if (!shared_memory) {
            args.push_back("-extension");
            args.push_back("MIT-SHM");
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) std::exit(1);
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Server() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Changes a few pixels so that every capture has something new to read.
class Painter {
public:
    explicit Painter(const std::string& display) : c_(zanur::x11::Connection::open(display)) {
        gc_ = XCreateGC(c_->display(), c_->root(), 0, nullptr);
    }
    ~Painter() { XFreeGC(c_->display(), gc_); }
    void touch() {
        XSetForeground(c_->display(), gc_, ++colour_);
        XFillRectangle(c_->display(), c_->root(), gc_, static_cast<int>(colour_ % 1800), 100, 64, 64);
        XSync(c_->display(), False);
    }

private:
    std::unique_ptr<zanur::x11::Connection> c_;
    GC gc_;
    unsigned long colour_ = 0;
};

void run_capture(benchmark::State& state, bool shared_memory, bool shared_images) {
    Server server(shared_memory);
    zanur::platform::BackendOptions options;
    options.display = server.display();
    auto backend = zanur::platform::open_backend(options);
    if (!backend.ok()) {
        state.SkipWithError("no X11 backend");
        return;
    }
    auto capturer = (*backend)->new_capturer();
    capturer->set_draw_cursor(false);
    capturer->set_gpu_preferred(shared_images);
    (void)capturer->start(65536, 30);
    Painter painter(server.display());
    std::optional<std::uint64_t> known;
    for (auto _ : state) {
        state.PauseTiming();
        painter.touch();
        state.ResumeTiming();
        auto frame = capturer->capture_frame(0, known);
        if (!frame.ok()) {
            state.SkipWithError(frame.error().text().c_str());
            return;
        }
        if (frame->has_value()) known = (*frame)->sequence;
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_CaptureShm1080p(benchmark::State& state) { run_capture(state, true, false); }
void BM_CaptureSharedImage1080p(benchmark::State& state) { run_capture(state, true, true); }
void BM_CaptureGetImage1080p(benchmark::State& state) { run_capture(state, false, false); }

BENCHMARK(BM_CaptureShm1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureSharedImage1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureGetImage1080p)->Unit(benchmark::kMillisecond);

}  // namespace
