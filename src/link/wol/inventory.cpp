#include "link/wol/inventory.hpp"

#include <bit>
#include <filesystem>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

#include "common/thread_name.hpp"

namespace zanur::link::wol {

namespace {

struct LinkInfo {
    std::optional<Mac> mac;
    WolKind kind = WolKind::Other;
};

// An alias label ("eth0:1") names its interface before the colon.
std::string interface_of(const std::string& label) { return label.substr(0, label.find(':')); }

WolKind kind_of(const std::string& name, unsigned short hardware_type) {
    std::error_code ec;
    if (std::filesystem::exists("/sys/class/net/" + name + "/wireless", ec)) return WolKind::Wifi;
    return hardware_type == ARPHRD_ETHER ? WolKind::Ethernet : WolKind::Other;
}

}  // namespace

std::vector<WolAdapter> list_adapters() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::map<std::string, LinkInfo> links;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        LinkInfo info;
        info.kind = kind_of(i->ifa_name, ll->sll_hatype);
        if (ll->sll_halen == 6) {
            Mac mac{};
            std::copy(ll->sll_addr, ll->sll_addr + 6, mac.begin());
            info.mac = mac;
        }
        links[i->ifa_name] = info;
    }
    std::vector<WolAdapter> adapters;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_RUNNING) == 0) continue;
        WolAdapter a;
        a.name = i->ifa_name;
        a.ip = boost::asio::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
        const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        a.prefix = static_cast<std::uint8_t>(std::popcount(mask));
        if (const auto link = links.find(interface_of(a.name)); link != links.end()) {
            a.mac = link->second.mac;
            a.kind = link->second.kind;
        }
        adapters.push_back(std::move(a));
    }
    freeifaddrs(list);
    return adapters;
}

WolInventory::WolInventory(Lister lister, std::chrono::seconds max_age)
    : lister_(std::move(lister)), max_age_(max_age) {}

WolInventory::~WolInventory() {
    std::lock_guard g(thread_mutex_);
    if (thread_.joinable()) thread_.join();
}

std::vector<WolAdapter> WolInventory::refresh() {
    auto inventory = normalize_adapters(lister_());
    std::lock_guard g(mutex_);
    cached_ = inventory;
    taken_ = std::chrono::steady_clock::now();
    return inventory;
}

std::optional<std::vector<WolAdapter>> WolInventory::inventory() {
    std::optional<std::vector<WolAdapter>> copy;
    std::chrono::steady_clock::time_point taken;
    {
        std::lock_guard g(mutex_);
        copy = cached_;
        taken = taken_;
    }
    if (copy && std::chrono::steady_clock::now() - taken <= max_age_) return copy;
    if (!refreshing_.exchange(true)) start_background_refresh();
    return copy;
}

void WolInventory::start_background_refresh() {
    std::lock_guard g(thread_mutex_);
    // The previous refresh has cleared the flag, so its thread is ending: collect it.
    if (thread_.joinable()) thread_.join();
    try {
        thread_ = start_named_thread("zanur-wol-inventory", [this] {
            refresh();
            refreshing_.store(false);
        });
    } catch (const std::system_error&) {
        refreshing_.store(false);
    }
}

}  // namespace zanur::link::wol
