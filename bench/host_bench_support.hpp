// What the QUIC benchmarks that run the host end to end share: the host itself on a display,
// children whose output lines they read (the quic-go shim, the link emulator), and the shaped
// path of bench/link_emulator.py entered by the calling thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/child_process.hpp"
#include "host/engine_fixture.hpp"

namespace zanur::bench {

// The steady clock in seconds: the clock of the controller's and the link emulator's times too
// (Python's time.monotonic()).
inline double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The value below which a share `q` of `v` lies (0 for none).
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// A child whose standard output is read line by line; ended with SIGTERM.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            auto argv = xtest::argv_of(args);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) ::fclose(out_);
    }
    // Asks the child to end (SIGTERM) and lets its last lines be read.
    void terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    // The rest of the first line that starts with `key ` (empty at the end of the output).
    std::string value(const std::string& key) {
        char line[1024];
        while (out_ && std::fgets(line, sizeof line, out_)) {
            std::string s(line);
            if (s.starts_with(key + " ")) return s.substr(key.size() + 1, s.find('\n') - key.size() - 1);
        }
        return {};
    }

private:
    int pid_ = -1;
    FILE* out_ = nullptr;
};

// The shaped path, for as long as it lives; this thread (and what it starts) in the host's namespace.
// `rate_mbit` each way; with `waits_out`, the emulator writes there, when stopped, when each
// packet toward the controller entered the bottleneck's queue and how long it waited.
class ShapedPath {
public:
    explicit ShapedPath(double loss, double rate_mbit = 10.0, const std::string& waits_out = {})
        : emulator_(emulator_command(loss, rate_mbit, waits_out)) {
        const std::string ready = emulator_.value("READY");
        const auto field = [&](const std::string& key) {
            const auto at = ready.find(key + "=");
            return at == std::string::npos ? std::string() : ready.substr(at + key.size() + 1, ready.find(' ', at) - at - key.size() - 1);
        };
        controller_ns = field("controller_ns");
        host_address = field("host");
        own_ns_ = ::open("/proc/self/ns/net", O_RDONLY);
        const int host_ns = ::open(("/run/netns/" + field("host_ns")).c_str(), O_RDONLY);
        entered_ = host_ns >= 0 && ::setns(host_ns, CLONE_NEWNET) == 0;
        if (host_ns >= 0) ::close(host_ns);
    }
    ~ShapedPath() {
        if (entered_) ::setns(own_ns_, CLONE_NEWNET);
        if (own_ns_ >= 0) ::close(own_ns_);
    }
    bool ok() const { return entered_; }
    // Ends the path and returns its counts (the emulator's JSON; empty when it gave none).
    std::string stop() {
        emulator_.terminate();
        return emulator_.value("COUNTS");
    }
    std::string controller_ns;
    std::string host_address;

private:
    static std::vector<std::string> emulator_command(double loss, double rate_mbit, const std::string& waits_out) {
        std::vector<std::string> args{"python3", ZANUR_SOURCE_DIR "/bench/link_emulator.py", "run", "--loss",
                                      std::to_string(loss), "--rate-mbit", std::to_string(rate_mbit)};
        if (!waits_out.empty()) {
            args.push_back("--waits-out");
            args.push_back(waits_out);
        }
        return args;
    }

    Child emulator_;
    int own_ns_ = -1;
    bool entered_ = false;
};

// The host on `display` in this process, every request waiting for the person's answer (the
// bench's shell gives it), stopped at the end. `any_address` listens beyond loopback (the
// shaped path reaches it from another namespace). `per_address` is how many connections one
// address may hold at once (the host's own limit when none). With `encoders` it offers video.
struct BenchHost {
    BenchHost(Runtime& rt, const std::string& display, bool any_address,
              std::optional<std::uint64_t> per_address = std::nullopt,
              std::shared_ptr<host::video::EncoderFactory> encoders = nullptr)
        : started(start(rt, display, any_address, per_address, std::move(encoders))),
          password(test::first_password(rt, started.handle.events)) {}
    ~BenchHost() { (void)host::engine::api::shutdown(std::move(started.handle), std::chrono::seconds(5)); }
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    host::engine::Started started;
    std::string password;

private:
    static host::engine::Started start(Runtime& rt, const std::string& display, bool any_address,
                                       std::optional<std::uint64_t> per_address,
                                       std::shared_ptr<host::video::EncoderFactory> encoders) {
        using namespace std::chrono_literals;
        auto config = test::fast_config();
        config.access.require_approval = true;
        config.access.accept_delay = 0ms;
        if (per_address) config.admission_limit_per_label = *per_address;
        auto platform = test::x11_platform(display);
        if (encoders) {
            config.probe_encoders = true;
            platform.encoders = std::move(encoders);
        }
        if (any_address) std::get<host::net::ListenSettings>(platform.listen).loopback_only = false;
        return test::start_engine(rt, std::move(config), std::move(platform));
    }
};

}  // namespace zanur::bench
