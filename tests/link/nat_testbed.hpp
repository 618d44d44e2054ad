// The NAT testbed: network namespaces made and removed by the tests. An "Internet" namespace
// holds the relay and observer on 203.0.113.1 (a documentation address); each of two sites has
// a router (WAN 198.51.100.x, masquerading its LAN) and a host on a private LAN behind it. A
// router's NAT is cone-like (Linux masquerade keeps one mapping per socket), symmetric (a random
// port per destination) or drops all UDP. Also: threads and runtimes inside a namespace, and
// child processes that report when they are ready.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime.hpp"

namespace zanur::link::test {

enum class NatKind { cone, symmetric, udp_blocked };

class NatTestbed {
public:
    // Builds the namespaces; nothing, with the reason in `why`, when the kernel refuses them.
    static std::unique_ptr<NatTestbed> make(NatKind site_a, NatKind site_b, std::string& why);
    ~NatTestbed();
    NatTestbed(const NatTestbed&) = delete;
    NatTestbed& operator=(const NatTestbed&) = delete;

    // Namespace names: "inet", "ha" and "hb" (hosts), "ra" and "rb" (routers).
    std::string ns(const std::string& role) const { return prefix_ + role; }
    static constexpr const char* services_ip = "203.0.113.1";
    // The WAN address of the router of site 'a' or 'b'.
    static std::string public_ip(char site) { return site == 'a' ? "198.51.100.2" : "198.51.100.6"; }
    static std::string host_ip(char site) { return site == 'a' ? "10.0.1.2" : "10.0.2.2"; }

private:
    explicit NatTestbed(std::string prefix) : prefix_(std::move(prefix)) {}
    std::string prefix_;
    std::vector<std::string> made_;
};

// Runs `fn` on a new thread that has entered the network namespace `ns`, and waits for it.
void run_in_netns(const std::string& ns, const std::function<void()>& fn);
// A runtime whose threads live in the network namespace `ns`: every socket its coroutines open
// belongs to that namespace.
std::unique_ptr<Runtime> runtime_in_netns(const std::string& ns);

// A child process whose standard output (and error, merged) is read line by line.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args);
    ~ChildProcess();  // SIGTERM, then reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads lines until one contains `marker`; every line read so far is kept in output().
    bool wait_for(const std::string& marker, std::chrono::milliseconds limit);
    const std::string& output() const { return output_; }
    // The value after "<key> " on its line of the output so far.
    std::string field(const std::string& key) const;
    // Ends the child (SIGTERM) and waits for it.
    void stop();

private:
    int pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// The path of the test peers folder (tests/peers) of the source tree.
std::string peers_dir();

}  // namespace zanur::link::test

#include "link/quic_connection.hpp"

namespace zanur::link::test {

// Sends `size` bytes on the peer's session channel (byte 6) to the host, which wraps its side
// as the host does; true when they arrive intact, in order and followed by the channel's end.
bool transfer_reaches_host(Runtime& host_rt, const std::shared_ptr<QuicConnection>& host_conn, Runtime& peer_rt,
                           const std::shared_ptr<QuicConnection>& peer_conn, std::size_t size);

}  // namespace zanur::link::test
