// The host's own LAN address and its adapter list in a network namespace of the test's own,
// whatever kind of interface carries the default route: a dummy-like interface (the kernel's
// "dummy" where it has one, else "ifb", which behaves the same: no peer, carrier on) or one end
// of a veth pair. Root only (network namespaces); skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/wol/inventory.hpp"
#include "rendezvous/config.hpp"
#include "rendezvous/wol_ifaces.hpp"

namespace zanur::rendezvous {
namespace {

// Runs a command without a shell; true when it ended with 0.
bool run(std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A namespace that the test makes and removes.
class Namespace {
public:
    Namespace() : name_("zanur-lan-" + std::to_string(::getpid())) {
        made_ = run({"/usr/sbin/ip", "netns", "add", name_});
        if (made_) made_ = ip({"link", "set", "lo", "up"});
    }
    ~Namespace() {
        run({"/usr/sbin/ip", "netns", "del", name_});
        if (!veth_.empty()) run({"/usr/sbin/ip", "link", "del", veth_});
    }
    bool ok() const { return made_; }
    bool ip(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/sbin/ip", "-n", name_});
        return run(std::move(args));
    }
    // An interface of `kind` named "lan0" inside the namespace, up, with 10.77.1.2/24 and the
    // default route through 10.77.1.1.
    bool add_lan(const std::string& kind) {
        if (kind == "veth") {
            veth_ = "zv" + std::to_string(::getpid());
            if (!run({"/usr/sbin/ip", "link", "add", veth_, "type", "veth", "peer", "name", "lan0", "netns", name_}))
                return false;
            run({"/usr/sbin/ip", "link", "set", veth_, "up"});
        } else if (!ip({"link", "add", "lan0", "type", kind})) {
            return false;
        }
        return ip({"addr", "add", "10.77.1.2/24", "dev", "lan0"}) && ip({"link", "set", "lan0", "up"}) &&
               ip({"route", "add", "default", "via", "10.77.1.1", "dev", "lan0"});
    }
    // Runs `fn` on a thread inside the namespace.
    void enter(const std::function<void()>& fn) const {
        std::thread([&] {
            const int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
            fn();
        }).join();
    }

private:
    std::string name_;
    std::string veth_;
    bool made_ = false;
};

struct Seen {
    std::vector<boost::asio::ip::address_v4> local;
    std::vector<presence::WolIface> ifaces;
};

Seen look(const Namespace& ns) {
    Seen seen;
    ns.enter([&] {
        seen.local = local_addr_probe();
        seen.ifaces = ifaces_for_info(link::wol::normalize_adapters(link::wol::list_adapters()));
    });
    return seen;
}

TEST(LocalAddress, TheInterfaceOfTheDefaultRouteWhateverItsKind) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    for (const std::string kind : {"dummy", "veth"}) {
        Namespace ns;
        if (!ns.ok()) GTEST_SKIP() << "no network namespaces here";
        // Without a route out there is no LAN address to announce.
        EXPECT_TRUE(look(ns).local.empty()) << kind;

        std::string made = kind;
        bool added = ns.add_lan(kind);
        if (!added && kind == "dummy") added = ns.add_lan(made = "ifb");  // a kernel without the dummy driver
        ASSERT_TRUE(added) << kind;
        const Seen seen = look(ns);
        ASSERT_EQ(seen.local.size(), 1u) << made;
        EXPECT_EQ(seen.local[0].to_string(), "10.77.1.2") << made;
        ASSERT_EQ(seen.ifaces.size(), 1u) << made;
        EXPECT_EQ(seen.ifaces[0].net, "10.77.1.0/24") << made;
        EXPECT_TRUE(seen.ifaces[0].mac.has_value()) << made;
    }
}

}  // namespace
}  // namespace zanur::rendezvous
