// The lighten pump's body: coalescing of bursts, retries and the undo at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/workers/lighten_pump.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;

struct Applies {
    std::mutex mutex;
    std::vector<std::uint32_t> calls;
    bool fail_next = false;
};

host::workers::LightenApplyFn recording(std::shared_ptr<Applies> a) {
    return [a](std::uint32_t bits) -> Result<void, std::string> {
        std::lock_guard g(a->mutex);
        a->calls.push_back(bits);
        if (std::exchange(a->fail_next, false)) return err(std::string("refus"));
        return {};
    };
}

// Runs the pump over requests queued in advance, then over the end the test chooses.
std::vector<std::uint32_t> pump_over(std::vector<host::workers::LightenRequest> queued, bool fail_first,
                                     bool end_with_stop) {
    auto a = std::make_shared<Applies>();
    a->fail_next = fail_first;
    auto [tx, rx] = blocking_channel<host::workers::LightenRequest>::channel();
    for (auto& r : queued) (void)tx.send(r);
    if (end_with_stop) (void)tx.send(host::workers::lighten_stop_request);
    { auto gone = std::move(tx); }
    host::workers::run_lighten_pump(std::move(rx), recording(a));
    return a->calls;
}

TEST(LightenPump, CoalescesChangesAndUndoesAtTheEnd) {
    using host::workers::lighten_request_of;
    struct Case {
        const char* what;
        std::vector<host::workers::LightenRequest> queued;
        bool fail_first;
        bool stop;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        // A burst is applied once, with its newest request; the end turns it off.
        {"burst", {lighten_request_of(true, false, false), lighten_request_of(false, true, false), lighten_request_of(true, true, true)},
         false, false, {0x010101, 0}},
        // All off from the start changes nothing: no apply, no undo.
        {"all off", {lighten_request_of(false, false, false)}, false, false, {}},
        // A failed apply is undone at the end, whatever was applied before.
        {"failed", {lighten_request_of(false, true, false)}, true, false, {0x000100, 0}},
        // A stop inside a burst ends the pump before the burst is applied.
        {"stop in burst", {lighten_request_of(true, false, false)}, false, true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pump_over(c.queued, c.fail_first, c.stop), c.expected) << c.what;
}

TEST(LightenPump, FailedApplyIsRetriedWithTheSameRequest) {
    auto a = std::make_shared<Applies>();
    auto [tx, rx] = blocking_channel<host::workers::LightenRequest>::channel();
    std::jthread pump([rx = std::move(rx), a]() mutable { host::workers::run_lighten_pump(std::move(rx), recording(a)); });
    auto calls = [&] {
        std::lock_guard g(a->mutex);
        return a->calls.size();
    };
    auto wait_calls = [&](std::size_t n) {
        for (int i = 0; i < 2000 && calls() < n; ++i) std::this_thread::sleep_for(1ms);
    };
    {
        std::lock_guard g(a->mutex);
        a->fail_next = true;
    }
    (void)tx.send(host::workers::lighten_request_of(true, false, false));
    wait_calls(1);
    (void)tx.send(host::workers::lighten_request_of(true, false, false));  // unchanged, applied again after the failure
    wait_calls(2);
    (void)tx.send(host::workers::lighten_request_of(true, false, false));  // unchanged after a success: nothing
    (void)tx.send(host::workers::lighten_stop_request);
    pump.join();
    EXPECT_EQ(a->calls, (std::vector<std::uint32_t>{1, 1, 0}));
}

}  // namespace
}  // namespace zanur
