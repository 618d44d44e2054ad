#include "platform/input/desktop.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace zanur::input {

namespace {

std::atomic<std::uint64_t> next_system_id{1};

struct CacheEntry {
    std::weak_ptr<DesktopSystem> system;
    std::string name;
    DesktopSystem::Handle handle = 0;
};

// One entry per desktop system this thread has switched on; the handles close with the thread.
struct ThreadCache {
    std::unordered_map<std::uint64_t, CacheEntry> entries;
    ~ThreadCache() {
        for (auto& [id, entry] : entries)
            if (auto system = entry.system.lock()) system->close_desktop(entry.handle);
    }
};

ThreadCache& thread_cache() {
    thread_local ThreadCache cache;
    return cache;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

DesktopSystem::DesktopSystem() : id_(next_system_id.fetch_add(1)) {}

std::string decode_desktop_name(const RawDesktopName& raw) {
    if (raw.returned_bytes < 2) return {};
    std::size_t count = raw.returned_bytes / 2 - 1;
    count = std::min<std::size_t>({count, 128, raw.units.size()});
    return text::utf16_to_utf8(std::u16string_view(raw.units.data(), count));
}

bool same_desktop_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool switch_to_input_desktop(const std::shared_ptr<DesktopSystem>& system) {
    if (!system) return false;
    const auto handle = system->open_input_desktop();
    if (!handle) return false;
    const auto raw_new = system->desktop_name(*handle);
    if (!raw_new) {
        system->close_desktop(*handle);
        return false;
    }
    const std::string new_name = decode_desktop_name(*raw_new);

    ThreadCache& cache = thread_cache();
    auto it = cache.entries.find(system->id());
    std::optional<std::string> current;
    if (it != cache.entries.end()) {
        current = it->second.name;
    } else if (const auto raw_current = system->thread_desktop_name()) {
        current = decode_desktop_name(*raw_current);
    }

    if (current && same_desktop_name(*current, new_name)) {
        system->close_desktop(*handle);
        return false;
    }
    if (!system->set_thread_desktop(*handle)) {
        system->close_desktop(*handle);
        return false;
    }
    if (it != cache.entries.end()) {
        const DesktopSystem::Handle old = it->second.handle;
        it->second.name = new_name;
        it->second.handle = *handle;
        system->close_desktop(old);
    } else {
        cache.entries.emplace(system->id(), CacheEntry{system, new_name, *handle});
    }
    return true;
}

std::optional<std::string> cached_desktop_name(const DesktopSystem& system) {
    const ThreadCache& cache = thread_cache();
    const auto it = cache.entries.find(system.id());
    if (it == cache.entries.end()) return std::nullopt;
    return it->second.name;
}

}  // namespace zanur::input
