#include "vexo/channel/lockout.hpp"

#include <algorithm>
#include <tuple>

#include "common/saturating.hpp"

namespace zanur::vexo::channel {

LockoutTracker::LockoutTracker(LockoutLimits limits, RandomSource& random)
    : addresses_(16, KeyedStringHash{random_sip_key(random)}, std::equal_to<>{}, &pool_), limits_(limits) {}

LockCheck LockoutTracker::check(std::string_view address, std::int64_t now) const {
    if (auto it = addresses_.find(address); it != addresses_.end()) {
        const auto& lock = it->second.lock;
        if (lock && *lock > now) return {true, sat_sub(*lock, now)};
    }
    return {false, 0};
}

void LockoutTracker::drop_expired(std::pmr::vector<std::int64_t>& failures, std::int64_t now) const {
    std::erase_if(failures, [&](std::int64_t t) { return sat_sub(now, t) > limits_.window_us; });
}

LockoutTracker::AddressFailures& LockoutTracker::entry_for(std::string_view address, std::int64_t now) {
    auto it = addresses_.find(address);
    if (it == addresses_.end()) {
        if (addresses_.size() >= limits_.max_addresses) prune(now);
        AddressFailures fresh{.failures = std::pmr::vector<std::int64_t>(&pool_)};
        it = addresses_.emplace(std::pmr::string(address, &pool_), std::move(fresh)).first;
    }
    return it->second;
}

std::optional<AddressLock> LockoutTracker::record_address_failure(std::string_view address, std::int64_t now) {
    return count_failure(address, now, limits_.address_failures);
}

std::optional<AddressLock> LockoutTracker::count_failure(std::string_view address, std::int64_t now,
                                                         std::uint32_t lock_at) {
    AddressFailures& e = entry_for(address, now);
    e.last_seen = now;
    drop_expired(e.failures, now);
    e.failures.push_back(now);
    if (e.failures.size() < lock_at) return std::nullopt;
    const std::int64_t factor = std::int64_t{1} << std::min<std::uint32_t>(e.strikes, 20);
    const std::int64_t duration = std::min(sat_mul(limits_.base_lock_us, factor), limits_.max_lock_us);
    const std::int64_t end = sat_add(now, duration);
    e.lock = end;
    e.strikes += 1;
    e.failures.clear();
    return AddressLock{e.strikes, end};
}

void LockoutTracker::record_failure(std::string_view address, std::int64_t now) {
    drop_expired(global_failures_, now);
    global_failures_.push_back(now);
    if (global_failures_.size() >= limits_.global_failures) {
        // A burst during a running one does not extend it.
        if (!burst_running(now)) burst_end_ = sat_add(now, limits_.global_lock_us);
        global_failures_.clear();
    }
    // While a burst runs, each failing source is slowed down on its own: one failure locks it.
    (void)count_failure(address, now, burst_running(now) ? 1 : limits_.address_failures);
}

void LockoutTracker::clear_address(std::string_view address) {
    if (auto it = addresses_.find(address); it != addresses_.end()) {
        it->second.failures.clear();
        it->second.strikes = 0;
    }
}

// Makes room for new addresses. First drops entries that behave exactly like a missing
// one (no running lock, no strikes, no failure inside the window), so the lock schedule
// of every address is unchanged; only when that is not enough does it forget the least
// recently seen unlocked addresses (those without strikes first), and as a last resort
// the locks that end soonest.
void LockoutTracker::prune(std::int64_t now) {
    const std::size_t target = limits_.max_addresses - limits_.max_addresses / 4;
    std::erase_if(addresses_, [&](const auto& kv) {
        const AddressFailures& e = kv.second;
        const bool locked = e.lock && *e.lock > now;
        const bool recent = std::any_of(e.failures.begin(), e.failures.end(),
                                        [&](std::int64_t t) { return sat_sub(now, t) <= limits_.window_us; });
        return !locked && e.strikes == 0 && !recent;
    });
    if (addresses_.size() <= target) return;

    // (rank, order key, name): unlocked addresses without strikes go first, then those with
    // strikes, both by last activity; running locks go last, those ending soonest first.
    std::vector<std::tuple<int, std::int64_t, const std::pmr::string*>> order;
    order.reserve(addresses_.size());
    for (const auto& [name, e] : addresses_) {
        const bool locked = e.lock && *e.lock > now;
        const int rank = locked ? 2 : (e.strikes > 0 ? 1 : 0);
        order.emplace_back(rank, locked ? *e.lock : e.last_seen, &name);
    }
    const std::size_t excess = addresses_.size() - target;
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(excess - 1), order.end(),
                     [](const auto& a, const auto& b) {
                         return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
                     });
    std::vector<std::string> victims;
    victims.reserve(excess);
    for (std::size_t i = 0; i < excess; ++i) victims.emplace_back(*std::get<2>(order[i]));
    for (const auto& name : victims) addresses_.erase(addresses_.find(std::string_view(name)));
}

ReplayCache::ReplayCache(RandomSource& random, std::size_t capacity)
    : members_(16, KeyedStringHash{random_sip_key(random)}, std::equal_to<>{}, &pool_),
      capacity_(capacity == 0 ? 1 : capacity) {
    order_.reserve(std::min<std::size_t>(capacity_, 4096));
}

bool ReplayCache::check_and_insert(std::span<const std::uint8_t> nonce) {
    std::pmr::string key(reinterpret_cast<const char*>(nonce.data()), nonce.size(), &pool_);
    if (members_.contains(key)) return false;
    if (order_.size() < capacity_) {
        order_.push_back(key);
    } else {
        // Forget the oldest nonce: overwrite it in the ring and advance the head.
        members_.erase(order_[head_]);
        order_[head_] = key;
        head_ = (head_ + 1) % capacity_;
    }
    members_.insert(std::move(key));
    return true;
}

}  // namespace zanur::vexo::channel
