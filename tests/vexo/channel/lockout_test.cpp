#include "vexo/channel/lockout.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory_resource>
#include <string>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::channel {
namespace {

constexpr std::int64_t kSec = 1'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Lockout : ::testing::Test {
    testing::CountingRandom random;
    LockoutTracker tracker{LockoutLimits{}, random};

    // Records `n` failures of `addr` spaced by `step`, starting at `t`; returns the time after.
    std::int64_t fail(std::string_view addr, int n, std::int64_t t, std::int64_t step = kSec) {
        for (int i = 0; i < n; ++i, t += step) tracker.record_failure(addr, t);
        return t;
    }
};

TEST_F(Lockout, FifthFailureLocksForThirtySeconds) {
    fail("a", 4, 0);
    EXPECT_FALSE(tracker.check("a", 4 * kSec).blocked);
    tracker.record_failure("a", 4 * kSec);
    const LockCheck c = tracker.check("a", 4 * kSec);
    EXPECT_TRUE(c.blocked);
    EXPECT_EQ(c.remaining_us, 30 * kSec);
    EXPECT_FALSE(tracker.check("b", 4 * kSec).blocked);
    EXPECT_TRUE(tracker.check("a", 34 * kSec - 1).blocked);
    EXPECT_FALSE(tracker.check("a", 34 * kSec).blocked);
}

TEST_F(Lockout, WindowIsInclusiveAtFiveMinutes) {
    fail("a", 5, 0, 75 * kSec);   // the first is exactly 300 s old at the fifth
    EXPECT_TRUE(tracker.check("a", 300 * kSec).blocked);
    fail("b", 10, 0, 76 * kSec);
    EXPECT_FALSE(tracker.check("b", 760 * kSec).blocked);
}

TEST_F(Lockout, LockDoublesUpToFifteenMinutesAndSuccessResetsStrikes) {
    std::int64_t t = 0;
    const std::int64_t expected[] = {30, 60, 120, 240, 480, 900, 900};
    for (std::int64_t want : expected) {
        std::optional<AddressLock> lock;
        for (int i = 0; i < 5; ++i) lock = tracker.record_address_failure("a", t);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->lock_end - t, want * kSec);
        t = lock->lock_end;
    }
    // A success during a running lock leaves the lock but resets the schedule.
    for (int i = 0; i < 5; ++i) (void)tracker.record_address_failure("a", t);
    tracker.clear_address("a");
    EXPECT_TRUE(tracker.check("a", t + 899 * kSec).blocked);
    t += 900 * kSec;
    std::optional<AddressLock> lock;
    for (int i = 0; i < 5; ++i) lock = tracker.record_address_failure("a", t);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->strikes, 1u);
    EXPECT_EQ(lock->lock_end - t, 30 * kSec);
}

TEST_F(Lockout, AddressFailuresAloneNeverLockEveryone) {
    for (int i = 0; i < 100; ++i) (void)tracker.record_address_failure("x" + std::to_string(i), kSec);
    EXPECT_FALSE(tracker.check("fresh", kSec).blocked);
}

TEST_F(Lockout, GlobalBurstBlocksNoSourceThatHasNotFailed) {
    // Thirty wrong proofs from thirty addresses: nobody is locked out for it, neither a source
    // never seen nor one of the thirty, which failed only once each.
    for (int i = 0; i < 30; ++i) tracker.record_failure("addr" + std::to_string(i), i * kSec);
    EXPECT_TRUE(tracker.burst_running(29 * kSec));
    EXPECT_FALSE(tracker.check("never-seen", 29 * kSec).blocked);
    EXPECT_FALSE(tracker.check("addr3", 29 * kSec).blocked);
    // Thirty more while it runs do not extend it.
    for (int i = 0; i < 30; ++i) tracker.record_failure("more" + std::to_string(i), 30 * kSec);
    EXPECT_FALSE(tracker.burst_running(89 * kSec));
}

TEST_F(Lockout, DuringABurstEachFailingSourceIsLockedAtItsFirstFailure) {
    for (int i = 0; i < 30; ++i) tracker.record_failure("addr" + std::to_string(i), kSec);
    // A source that fails while the burst runs is locked at once, with its own doubling schedule.
    tracker.record_failure("addr3", 2 * kSec);
    LockCheck c = tracker.check("addr3", 2 * kSec);
    EXPECT_TRUE(c.blocked);
    EXPECT_EQ(c.remaining_us, 30 * kSec);
    tracker.record_failure("addr3", 32 * kSec);
    c = tracker.check("addr3", 32 * kSec);
    EXPECT_TRUE(c.blocked);
    EXPECT_EQ(c.remaining_us, 60 * kSec);
    EXPECT_FALSE(tracker.check("addr4", 32 * kSec).blocked);
    // Other failed attempts keep their own count; after the burst a wrong proof counts as before.
    EXPECT_FALSE(tracker.record_address_failure("addr5", 3 * kSec));
    fail("late", 4, 62 * kSec);
    EXPECT_FALSE(tracker.check("late", 66 * kSec).blocked);
}

TEST_F(Lockout, ARunningLockReportsItsOwnRemainingTime) {
    for (int i = 0; i < 5; ++i) (void)tracker.record_address_failure("a", 40 * kSec);
    for (int i = 0; i < 30; ++i) tracker.record_failure("g" + std::to_string(i), 60 * kSec);
    EXPECT_EQ(tracker.check("a", 60 * kSec).remaining_us, 10 * kSec);
}

TEST(LockoutSaturation, HugeTimesSaturate) {
    testing::CountingRandom random;
    LockoutLimits limits;
    limits.base_lock_us = kMax - 5;
    LockoutTracker t(limits, random);
    std::optional<AddressLock> lock;
    for (int i = 0; i < 5; ++i) lock = t.record_address_failure("a", 0);
    EXPECT_EQ(lock->lock_end, limits.max_lock_us);
    for (int i = 0; i < 5; ++i) lock = t.record_address_failure("b", kMax - 10);
    EXPECT_EQ(lock->lock_end, kMax);
    EXPECT_TRUE(t.check("b", kMax - 1).blocked);
}

TEST(LockoutBound, TableStaysBoundedAndKeepsWhatMatters) {
    testing::CountingRandom random;
    LockoutLimits limits;
    limits.max_addresses = 64;
    LockoutTracker t(limits, random);
    // A locked address and one with strikes survive a flood of one-off failures.
    for (int i = 0; i < 5; ++i) (void)t.record_address_failure("locked", 0);
    for (int i = 0; i < 5; ++i) (void)t.record_address_failure("struck", 0);
    for (int i = 0; i < 10'000; ++i) (void)t.record_address_failure("flood" + std::to_string(i), 400 * kSec + i);
    EXPECT_LE(t.address_count(), limits.max_addresses);
    EXPECT_FALSE(t.check("locked", 400 * kSec).blocked);   // the lock itself had ended at 30 s
    // The struck address kept its strikes: its next lock lasts 60 s, not 30 s.
    std::optional<AddressLock> lock;
    for (int i = 0; i < 5; ++i) lock = t.record_address_failure("struck", 500 * kSec);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->lock_end - 500 * kSec, 60 * kSec);
}

TEST(LockoutBound, RunningLocksOutliveAFloodOfFailures) {
    testing::CountingRandom random;
    LockoutLimits limits;
    limits.max_addresses = 64;
    LockoutTracker t(limits, random);
    for (int i = 0; i < 5; ++i) (void)t.record_address_failure("guesser", 0);
    for (int i = 0; i < 5'000; ++i) (void)t.record_address_failure("flood" + std::to_string(i), 1 + i);
    EXPECT_LE(t.address_count(), limits.max_addresses);
    EXPECT_TRUE(t.check("guesser", 10 * kSec).blocked);
}

// Counts the blocks taken from it and the bytes still out; the memory itself comes from the heap.
class CountingResource final : public std::pmr::memory_resource {
public:
    std::size_t allocations = 0;
    std::size_t outstanding = 0;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        ++allocations;
        outstanding += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        outstanding -= bytes;
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// The records that failing strangers leave behind outlive their handshakes: they come from the
// tracker's own pool, which takes them from the resource that was the default when the tracker
// was made in a few large blocks, never one small block per address among the handshakes' buffers.
TEST(LockoutMemory, RecordsOfManyAddressesComeInAFewLargeBlocks) {
    CountingResource counting;
    struct Restore {
        std::pmr::memory_resource* previous;
        ~Restore() { std::pmr::set_default_resource(previous); }
    } restore{std::pmr::set_default_resource(&counting)};
    constexpr int addresses = 2'000;
    {
        testing::CountingRandom random;
        LockoutTracker t(LockoutLimits{}, random);
        for (int i = 0; i < addresses; ++i)
            for (int k = 0; k < 3; ++k) (void)t.record_address_failure("192.0.2." + std::to_string(i), k * kSec);
        EXPECT_EQ(t.address_count(), static_cast<std::size_t>(addresses));
        // Every address's record is there, its three failure times included.
        EXPECT_GE(counting.outstanding, addresses * 3 * sizeof(std::int64_t));
        EXPECT_LT(counting.allocations, 100u);
    }
    EXPECT_EQ(counting.outstanding, 0u);
}

TEST(ReplayCache, RemembersTheLastCapacityNonces) {
    testing::CountingRandom random;
    ReplayCache cache(random);
    auto nonce = [](std::uint32_t i) {
        std::vector<std::uint8_t> n(32, 0);
        for (int k = 0; k < 4; ++k) n[k] = static_cast<std::uint8_t>(i >> (8 * k));
        return n;
    };
    EXPECT_TRUE(cache.check_and_insert(nonce(0)));
    EXPECT_FALSE(cache.check_and_insert(nonce(0)));
    for (std::uint32_t i = 1; i < 4096; ++i) ASSERT_TRUE(cache.check_and_insert(nonce(i)));
    EXPECT_FALSE(cache.check_and_insert(nonce(0)));   // still within the last 4096
    EXPECT_TRUE(cache.check_and_insert(nonce(4096))); // pushes nonce 0 out
    EXPECT_EQ(cache.size(), 4096u);
    EXPECT_TRUE(cache.check_and_insert(nonce(0)));
    EXPECT_FALSE(cache.check_and_insert(nonce(4096)));
    EXPECT_TRUE(cache.check_and_insert(nonce(1)));    // nonce 1 went out when 0 came back
}

}  // namespace
}  // namespace zanur::vexo::channel
