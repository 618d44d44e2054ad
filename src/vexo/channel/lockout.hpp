// Lockout of remote addresses that fail the handshake too often. Failures count against their
// own source: when wrong proofs from everywhere pile up (a guessing attack spread over many
// addresses), every source that fails while that burst lasts is locked at its first failure,
// but a source that has not failed is never blocked, so nobody can lock everyone out.
// Not thread-safe: the owner guards it with a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "common/keyed_hash.hpp"

namespace zanur::vexo::channel {

// Times and durations are microseconds on one monotonic clock.
struct LockoutLimits {
    std::uint32_t address_failures = 5;
    std::int64_t window_us = 300'000'000;
    std::int64_t base_lock_us = 30'000'000;
    std::int64_t max_lock_us = 900'000'000;
    // Wrong proofs from all addresses within the window that start a burst, and how long it lasts.
    std::uint32_t global_failures = 30;
    std::int64_t global_lock_us = 60'000'000;
    // Bound on tracked addresses, so that peers cycling through addresses cannot grow the
    // table without limit. Entries that carry no state are dropped first, running locks last.
    std::size_t max_addresses = 16'384;
};

struct LockCheck {
    bool blocked = false;
    std::int64_t remaining_us = 0;   // meaningful only when blocked
};

struct AddressLock {
    std::uint32_t strikes = 0;
    std::int64_t lock_end = 0;
};

class LockoutTracker {
public:
    LockoutTracker(LockoutLimits limits, RandomSource& random);

    // Blocked while the address's own lock runs.
    LockCheck check(std::string_view address, std::int64_t now) const;
    // A wrong proof: counts for the global window and for the address, which it locks at once
    // while a burst runs.
    void record_failure(std::string_view address, std::int64_t now);
    // Any other failed attempt: counts for the address only. Present when it locked the address.
    std::optional<AddressLock> record_address_failure(std::string_view address, std::int64_t now);
    bool burst_running(std::int64_t now) const { return burst_end_ && now < *burst_end_; }
    // After a success: forgets failures and strikes; a running lock stays until its end.
    void clear_address(std::string_view address);

    std::size_t address_count() const { return addresses_.size(); }

private:
    struct AddressFailures {
        std::optional<std::int64_t> lock;
        std::pmr::vector<std::int64_t> failures;   // oldest first
        std::uint32_t strikes = 0;
        std::int64_t last_seen = 0;
    };

    void drop_expired(std::pmr::vector<std::int64_t>& failures, std::int64_t now) const;
    std::optional<AddressLock> count_failure(std::string_view address, std::int64_t now, std::uint32_t lock_at);
    AddressFailures& entry_for(std::string_view address, std::int64_t now);
    void prune(std::int64_t now);

    // The records come from a pool of their own, for the reason the replay cache's nonces do: they
    // outlive the handshakes whose failures made them (a stalled stranger's included), and
    // allocated among those handshakes' buffers, each would keep its page from going back to the
    // system once the handshakes are gone.
    std::pmr::unsynchronized_pool_resource pool_;
    std::optional<std::int64_t> burst_end_;
    std::pmr::vector<std::int64_t> global_failures_{&pool_};
    std::pmr::unordered_map<std::pmr::string, AddressFailures, KeyedStringHash, std::equal_to<>> addresses_;
    LockoutLimits limits_;
};

// Remembers recent client nonces so that a recorded handshake cannot be played again.
// Not thread-safe: the owner guards it with a mutex.
class ReplayCache {
public:
    static constexpr std::size_t default_capacity = 4096;

    explicit ReplayCache(RandomSource& random, std::size_t capacity = default_capacity);

    // True when the nonce is new (and is now remembered), false when it was seen.
    bool check_and_insert(std::span<const std::uint8_t> nonce);
    std::size_t size() const { return order_.size(); }

private:
    // The nonces come from a pool of their own: they outlive the handshakes that brought them,
    // and allocated among those handshakes' buffers, a few bytes on each page, they would keep
    // every such page from going back to the system once the handshakes are gone.
    std::pmr::unsynchronized_pool_resource pool_;
    std::pmr::vector<std::pmr::string> order_{&pool_};  // ring buffer, oldest at head_
    std::size_t head_ = 0;
    std::pmr::unordered_set<std::pmr::string, KeyedStringHash, std::equal_to<>> members_;
    std::size_t capacity_;
};

}  // namespace zanur::vexo::channel
