#include "link/nat_testbed.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zanur::link::test {

namespace {

// Runs a command line through the shell; true when it succeeded.
bool shell(const std::string& command, std::string* error = nullptr) {
    const std::string line = command + " 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    if (!p) return false;
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = ::pclose(p);
    if (status != 0 && error) *error = command + ": " + out;
    return status == 0;
}

std::string nat_rules(NatKind kind) {
    // Like a home router, unsolicited packets from the WAN to the router itself are dropped:
    // dropped before their connection entry is confirmed, they leave no entry behind that would
    // make the masquerade pick another port for the host's later packets to that sender.
    std::string rules = "table ip guard { chain in { type filter hook input priority 0; iifname \"wan\" ct state new "
                        "drop; }; }\n";
    rules += "table ip nat { chain post { type nat hook postrouting priority 100; oifname \"wan\" masquerade";
    rules += kind == NatKind::symmetric ? " fully-random; }; }" : "; }; }";
    if (kind == NatKind::udp_blocked)
        rules += "\ntable ip filter { chain drop_udp { type filter hook forward priority 0; meta l4proto udp drop; }; }";
    return rules;
}

}  // namespace

std::unique_ptr<NatTestbed> NatTestbed::make(NatKind site_a, NatKind site_b, std::string& why) {
    const std::string prefix = "zt" + std::to_string(::getpid()) + "-";
    std::unique_ptr<NatTestbed> bed(new NatTestbed(prefix));
    if (!shell("ip netns add " + prefix + "inet", &why)) return nullptr;  // the kernel's or our rights' refusal
    bed->made_.push_back(prefix + "inet");
    const auto n = [&](const std::string& role) { return prefix + role; };
    std::vector<std::string> steps{
        "ip -n " + n("inet") + " link set lo up",
        "ip -n " + n("inet") + " addr add " + std::string(services_ip) + "/32 dev lo",
        "ip netns exec " + n("inet") + " sysctl -qw net.ipv4.ip_forward=1",
    };
    const struct {
        char site;
        NatKind kind;
        const char* inet_ip;
        const char* wan_ip;
        const char* lan;
    } sites[] = {{'a', site_a, "198.51.100.1/30", "198.51.100.2/30", "10.0.1"},
                 {'b', site_b, "198.51.100.5/30", "198.51.100.6/30", "10.0.2"}};
    for (const auto& s : sites) {
        const std::string r = n(std::string("r") + s.site);
        const std::string h = n(std::string("h") + s.site);
        const std::string wa = std::string("w") + s.site;
        const std::string inet_gw = std::string(s.inet_ip).substr(0, std::string(s.inet_ip).find('/'));
        steps.insert(steps.end(), {
            "ip netns add " + r,
            "ip netns add " + h,
            "ip -n " + n("inet") + " link add " + wa + " type veth peer name wan netns " + r,
            "ip -n " + n("inet") + " addr add " + s.inet_ip + " dev " + wa,
            "ip -n " + n("inet") + " link set " + wa + " up",
            "ip -n " + r + " link set lo up",
            "ip -n " + r + " addr add " + s.wan_ip + " dev wan",
            "ip -n " + r + " link set wan up",
            "ip -n " + r + " link add lan type veth peer name eth0 netns " + h,
            "ip -n " + r + " addr add " + std::string(s.lan) + ".1/24 dev lan",
            "ip -n " + r + " link set lan up",
            "ip -n " + r + " route add default via " + inet_gw,
            "ip netns exec " + r + " sysctl -qw net.ipv4.ip_forward=1",
            "printf '%s\\n' '" + nat_rules(s.kind) + "' | ip netns exec " + r + " nft -f -",
            "ip -n " + h + " link set lo up",
            "ip -n " + h + " addr add " + std::string(s.lan) + ".2/24 dev eth0",
            "ip -n " + h + " link set eth0 up",
            "ip -n " + h + " route add default via " + std::string(s.lan) + ".1",
        });
    }
    for (const auto& step : steps) {
        if (step.rfind("ip netns add ", 0) == 0) bed->made_.push_back(step.substr(13));
        if (!shell(step, &why)) throw std::runtime_error("NAT testbed: " + why);
    }
    return bed;
}

NatTestbed::~NatTestbed() {
    // Deleting a namespace removes its veth ends, and with them their peers.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) shell("ip netns del " + *it);
}

void run_in_netns(const std::string& ns, const std::function<void()>& fn) {
    std::string error;
    std::thread t([&] {
        const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            error = "cannot enter " + ns + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        fn();
    });
    t.join();
    if (!error.empty()) throw std::runtime_error(error);
}

std::unique_ptr<Runtime> runtime_in_netns(const std::string& ns) {
    std::unique_ptr<Runtime> rt;
    // Threads inherit the namespace of the thread that starts them.
    run_in_netns(ns, [&] { rt = std::make_unique<Runtime>(); });
    return rt;
}

ChildProcess::ChildProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    stop();
    if (out_ >= 0) ::close(out_);
}

bool ChildProcess::wait_for(const std::string& marker, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t checked = 0;
    for (;;) {
        if (output_.find(marker, checked > marker.size() ? checked - marker.size() : 0) != std::string::npos) return true;
        checked = output_.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return output_.find(marker) != std::string::npos;
        output_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::field(const std::string& key) const {
    const auto at = output_.find(key + " ");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return output_.substr(start, output_.find('\n', start) - start);
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string peers_dir() { return std::string(ZANUR_SOURCE_DIR) + "/tests/peers"; }

}  // namespace zanur::link::test

#include "link/link_support.hpp"

namespace zanur::link::test {

bool transfer_reaches_host(Runtime& host_rt, const std::shared_ptr<QuicConnection>& host_conn, Runtime& peer_rt,
                           const std::shared_ptr<QuicConnection>& peer_conn, std::size_t size) {
    const auto host_ex = host_rt.context().get_executor();
    auto host_link = open_link(host_conn);
    auto handle = LinkConnection::from_quic(host_ex, host_link, std::nullopt, std::nullopt);
    auto sink = std::make_shared<RecordingSink>();
    handle->notify(sink);
    auto peer_link = open_link(peer_conn);

    std::string payload(size, '\0');
    std::uint32_t state = 0x9E3779B9;
    for (auto& c : payload) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    constexpr std::size_t chunk = 65'536;
    for (std::size_t at = 0; at < size; at += chunk) {
        std::string piece = payload.substr(at, chunk);
        if (at == 0) piece.insert(piece.begin(), '\x06');  // the first bytes open the channel
        auto message = shared_text(piece);
        auto sent = run(peer_rt, [&peer_link, message]() -> boost::asio::awaitable<Result<void, LinkError>> {
            co_return co_await send_kind(*peer_link, 6, message);
        });
        if (!sent) return false;
    }
    (void)run(peer_rt, [&peer_link]() -> boost::asio::awaitable<Result<void, LinkError>> {
        co_return co_await finish_kind(*peer_link, 6);
    });
    const bool ended = sink->wait_for(
        [](const std::vector<Event>& ev) { return std::find(ev.begin(), ev.end(), bytes({2, 0})) != ev.end(); },
        std::chrono::seconds(60));
    const bool intact = ended && sink->data_of(0) == payload;
    handle->close(close_code::normal_close);
    return intact;
}

}  // namespace zanur::link::test
