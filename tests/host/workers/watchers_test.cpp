// The desktop watcher threads over scripted probes: what they publish, when, and how they end.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "host/workers/watchers.hpp"
#include "host/engine_fixture.hpp"

namespace zanur::host::workers {
namespace {

using namespace std::chrono_literals;

template <class T>
bool await_change(Runtime& rt, typename watch<T>::Receiver& rx) {
    return test::await_on(rt, [&]() -> boost::asio::awaitable<bool> { co_return co_await rx.changed(); });
}

struct ScriptedFocus final : zanur::input::TextFocusProbe {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    bool text_field_focused() override {
        ++*calls;
        return true;
    }
};

TEST(TextFocusWatcher, AsksOnlyWhileEnabledAndEndsOnStop) {
    Runtime rt;
    auto probe = std::make_unique<ScriptedFocus>();
    auto calls = probe->calls;
    auto w = spawn_text_focus_watcher(std::move(probe), 5ms);
    ASSERT_TRUE(w.thread);
    EXPECT_EQ(w.focus.get(), focus_unknown);

    w.enable_count->fetch_add(1);
    ASSERT_TRUE(await_change<std::uint8_t>(rt, w.focus));
    EXPECT_EQ(w.focus.get(), focus_text);
    EXPECT_GT(calls->load(), 0);

    // Without interested sessions it goes back to unknown and stops asking.
    w.enable_count->fetch_sub(1);
    ASSERT_TRUE(await_change<std::uint8_t>(rt, w.focus));
    EXPECT_EQ(w.focus.get(), focus_unknown);
    const int asked = calls->load();

    ASSERT_TRUE(w.stop.send(std::monostate{}));
    w.thread->join();
    EXPECT_EQ(calls->load(), asked);
    // Its end closes the channel for the sessions.
    EXPECT_FALSE(await_change<std::uint8_t>(rt, w.focus));
}

TEST(TextFocusWatcher, DroppingTheStopSenderEndsIt) {
    Runtime rt;
    auto w = spawn_text_focus_watcher(std::make_unique<ScriptedFocus>(), 5ms);
    ASSERT_TRUE(w.thread);
    { auto gone = std::move(w.stop); }
    // The watcher's end closes the focus channel: seen within the wait's limit, or the wait
    // fails the test (instead of a join that would hang until the test runner's time-out).
    EXPECT_FALSE(await_change<std::uint8_t>(rt, w.focus));
    w.thread->join();
}

// A pointer that moves by a scripted step between polls.
struct ScriptedCursor final : zanur::capture::CursorSource {
    struct Shared {
        std::mutex m;
        double x = 10.2;
        std::uint32_t last_known = 99;
    };
    std::shared_ptr<Shared> s = std::make_shared<Shared>();
    std::optional<zanur::capture::CursorState> current_cursor(std::uint32_t known_id) override {
        std::lock_guard g(s->m);
        s->last_known = known_id;
        zanur::capture::CursorState c;
        c.id = 5;
        c.current_id = 5;
        if (known_id != 5) c.shape = std::vector<std::uint8_t>(4 * 2 * 2, 0xFF);
        c.width = c.height = 2;
        c.monitor_w = 1920;
        c.monitor_h = 1080;
        c.x = s->x;
        c.y = 20;
        c.visible = true;
        return c;
    }
};

TEST(CursorPoller, FollowsPublishesOnMovesAndStops) {
    Runtime rt;
    auto source = std::make_unique<ScriptedCursor>();
    auto shared = source->s;
    auto p = spawn_state_poller(std::move(source), 2ms);
    ASSERT_TRUE(p.thread);
    EXPECT_FALSE(p.cursor.get());

    ASSERT_TRUE(p.requests.send(CursorRequest{CursorRequest::Kind::Follow, false}));
    ASSERT_TRUE(await_change<std::shared_ptr<const CursorSnapshot>>(rt, p.cursor));
    auto first = p.cursor.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image_id, 5u);
    ASSERT_TRUE(first->image);
    EXPECT_EQ(first->image->rgba.size(), 16u);
    EXPECT_EQ(first->drawn, 0);
    EXPECT_EQ(first->width, 1920u);

    // A move publishes a new snapshot that shares the image.
    {
        std::lock_guard g(shared->m);
        shared->x = 55.0;
    }
    ASSERT_TRUE(await_change<std::shared_ptr<const CursorSnapshot>>(rt, p.cursor));
    auto moved = p.cursor.get();
    ASSERT_TRUE(moved);
    EXPECT_DOUBLE_EQ(moved->x, 55.0);
    EXPECT_EQ(moved->image, first->image);
    {
        std::lock_guard g(shared->m);
        EXPECT_EQ(shared->last_known, 5u);  // the source was told which image is held
    }

    // The other flag bit republishes at once.
    ASSERT_TRUE(p.requests.send(CursorRequest{CursorRequest::Kind::Follow, true}));
    ASSERT_TRUE(await_change<std::shared_ptr<const CursorSnapshot>>(rt, p.cursor));
    ASSERT_TRUE(p.cursor.get());
    EXPECT_EQ(p.cursor.get()->drawn, 1);

    ASSERT_TRUE(p.requests.send(CursorRequest{CursorRequest::Kind::StopFollowing}));
    ASSERT_TRUE(await_change<std::shared_ptr<const CursorSnapshot>>(rt, p.cursor));
    EXPECT_FALSE(p.cursor.get());

    ASSERT_TRUE(p.requests.send(CursorRequest{CursorRequest::Kind::EndThread}));
    p.thread->join();
}

}  // namespace
}  // namespace zanur::host::workers
