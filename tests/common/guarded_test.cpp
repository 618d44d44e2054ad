#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zanur {
namespace {

// Two counts that every locked step keeps equal: a reader that ever sees them differ has seen a
// step half done.
struct Pair {
    int a = 0;
    int b = 0;
};

TEST(Guarded, StepsFromManyThreadsAreNeverSeenHalfDone) {
    guarded<Pair> pair;
    std::atomic<bool> torn{false};
    constexpr int writers = 4, steps = 2000;
    {
        std::vector<std::jthread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < steps; ++i) {
                    if ((i + w) % 2 == 0) {
                        pair.with([](Pair& p) {
                            ++p.a;
                            ++p.b;
                        });
                    } else {
                        auto p = pair.lock();
                        ++p->a;
                        ++p->b;
                    }
                }
            });
        }
        threads.emplace_back([&] {
            const guarded<Pair>& reader = pair;
            for (int i = 0; i < steps; ++i) {
                if (reader.with([](const Pair& p) { return p.a != p.b; })) torn = true;
                auto p = reader.lock();
                if (p->a != p->b) torn = true;
            }
        });
    }
    EXPECT_FALSE(torn.load());
    const Pair last = pair.get();
    EXPECT_EQ(last.a, writers * steps);
    EXPECT_EQ(last.b, writers * steps);
}

TEST(Guarded, BuiltInPlaceAndExchangedWhole) {
    guarded<std::optional<std::string>> code(std::in_place, "123456789");
    EXPECT_EQ(code.get(), "123456789");
    EXPECT_EQ(code.exchange(std::nullopt), "123456789");
    EXPECT_EQ(code.get(), std::nullopt);
    code.set("987654321");
    EXPECT_EQ(code.with([](const auto& c) { return c.value_or(""); }), "987654321");
}

// The value the exchange hands back is released by the caller, after the lock: its destructor
// may take the same lock again.
TEST(Guarded, TheOldValueIsReleasedOutsideTheLock) {
    struct Reentrant {
        guarded<std::shared_ptr<Reentrant>>* home = nullptr;
        ~Reentrant() {
            if (home) (void)home->with([](const auto& p) { return p != nullptr; });
        }
    };
    guarded<std::shared_ptr<Reentrant>> slot;
    auto first = std::make_shared<Reentrant>();
    first->home = &slot;
    slot.set(std::move(first));
    slot.set(nullptr);  // destroys the old value; would deadlock if it were still locked
    EXPECT_EQ(slot.get(), nullptr);
}

}  // namespace
}  // namespace zanur
