// The Wake-on-LAN adapter inventory: read from the system's interface list (the IPv4 addresses
// of interfaces that are up and running, with their hardware address and medium), normalised,
// and kept for five minutes. Reading it never blocks a caller of inventory(): a stale or
// missing inventory starts one refresh on the thread "zanur-wol-inventory".
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/wol/adapters.hpp"

namespace zanur::link::wol {

// The raw adapter list of the system, one entry per IPv4 address of an interface that is up.
std::vector<WolAdapter> list_adapters();

class WolInventory {
public:
    using Lister = std::function<std::vector<WolAdapter>()>;
    explicit WolInventory(Lister lister = list_adapters, std::chrono::seconds max_age = std::chrono::seconds(300));
    // Waits for a refresh that is running.
    ~WolInventory();
    WolInventory(const WolInventory&) = delete;
    WolInventory& operator=(const WolInventory&) = delete;

    // Lists and normalises now, stores the result and returns it. Blocking.
    std::vector<WolAdapter> refresh();
    // The stored inventory (stale or not), nothing before the first refresh; when it is missing
    // or older than the maximum age, a refresh starts in the background.
    std::optional<std::vector<WolAdapter>> inventory();

private:
    void start_background_refresh();

    Lister lister_;
    std::chrono::seconds max_age_;
    std::mutex mutex_;
    std::optional<std::vector<WolAdapter>> cached_;
    std::chrono::steady_clock::time_point taken_;
    std::atomic<bool> refreshing_{false};
    std::mutex thread_mutex_;
    std::jthread thread_;
};

}  // namespace zanur::link::wol
