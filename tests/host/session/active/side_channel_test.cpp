// The cursor stream and the side-channel poll: image messages once per id, cursor states at
// most every 16 ms and only when they change, and one event per poll from the side channels.
#include <gtest/gtest.h>

#include <set>
#include <zlib.h>

#include "host/session/active/side_channel.hpp"
#include "vexo/messages/binary_messages.hpp"

namespace zanur::host::session::active {
namespace {

using workers::CursorImage;
using workers::CursorSnapshot;

std::shared_ptr<const CursorImage> image(std::uint32_t id, std::uint32_t w = 16, std::uint32_t h = 16,
                                         std::size_t bytes = 0) {
    auto i = std::make_shared<CursorImage>();
    i->id = id;
    i->width = w;
    i->height = h;
    i->hot_x = 70'000;  // capped on the wire
    i->hot_y = 3;
    i->rgba.assign(bytes ? bytes : std::size_t(w) * h * 4, 0x11);
    return i;
}

CursorPtr snapshot(double x, double y, std::shared_ptr<const CursorImage> img = nullptr, std::uint32_t id = 0) {
    auto s = std::make_shared<CursorSnapshot>();
    s->x = x;
    s->y = y;
    s->image = img;
    s->image_id = img ? img->id : id;
    s->width = 1920;
    s->height = 1080;
    s->visible = 1;
    return s;
}

std::shared_ptr<ExtrasState> on_state(bool compress = false) {
    auto s = std::make_shared<ExtrasState>();
    s->cursor_on = true;
    s->compress_images = compress;
    return s;
}

std::vector<std::uint8_t> codes(const std::vector<Message>& m) {
    std::vector<std::uint8_t> c;
    for (auto& x : m) c.push_back(x.first);
    return c;
}

std::uint16_t u16_at(const Bytes& b, std::size_t i) { return std::uint16_t(b[i] << 8 | b[i + 1]); }

TEST(CursorStream, StatesAreLimitedToOnePer16ms) {
    auto s = on_state();
    auto first = cursor_changed(*s, snapshot(100, 200), 1'000'000);
    ASSERT_EQ(codes(first), std::vector<std::uint8_t>{28});
    EXPECT_EQ(u16_at(first[0].second, 6), 100);
    EXPECT_EQ(u16_at(first[0].second, 8), 200);

    // 5 ms later: held, the timer is armed at the end of the window.
    EXPECT_TRUE(cursor_changed(*s, snapshot(110, 200), 1'005'000).empty());
    ASSERT_TRUE(s->timer_armed);
    EXPECT_EQ(s->timer_deadline_us, 1'016'000u);
    // A faster stream only replaces the pending snapshot.
    EXPECT_TRUE(cursor_changed(*s, snapshot(120, 200), 1'010'000).empty());

    // The timer: the loop clears the flag, then the newest pending state goes out.
    s->timer_armed = false;
    std::vector<Message> out;
    cursor_position(*s, 1'016'000, out);
    ASSERT_EQ(codes(out), std::vector<std::uint8_t>{28});
    EXPECT_EQ(u16_at(out[0].second, 6), 120);
    EXPECT_EQ(s->last_position_us, 1'016'000u);
    EXPECT_EQ(cursor_rate_text(*s), "2");
    EXPECT_EQ(cursor_rate_text(*s), "0");
}

TEST(CursorStream, AnUnchangedStateSendsNothingAndKeepsTheWindow) {
    auto s = on_state();
    ASSERT_EQ(cursor_changed(*s, snapshot(5, 5), 0).size(), 1u);
    // Same state after the window: nothing sent, and the window still starts at 0.
    EXPECT_TRUE(cursor_changed(*s, snapshot(5.2, 4.9), 40'000).empty());
    EXPECT_EQ(s->last_position_us, 0u);
    EXPECT_FALSE(s->timer_armed);
    // A held state that turns out equal to the last one sends nothing when the timer fires.
    ASSERT_EQ(cursor_changed(*s, snapshot(6, 5), 50'000).size(), 1u);
    EXPECT_TRUE(cursor_changed(*s, snapshot(6, 5), 55'000).empty());
    ASSERT_TRUE(s->timer_armed);
    s->timer_armed = false;
    std::vector<Message> out;
    cursor_position(*s, 66'000, out);
    EXPECT_TRUE(out.empty());
}

TEST(CursorStream, ImagesOncePerIdAndOnlyWellFormed) {
    struct Case {
        const char* what;
        std::shared_ptr<const CursorImage> img;
        bool sent;
    };
    const Case cases[] = {
        {"16x16", image(1), true},
        {"256 wide", image(2, 256, 1), true},
        {"257 wide", image(3, 257, 1), false},
        {"zero high", image(4, 8, 0, 4), false},
        {"short pixels", image(5, 16, 16, 16 * 16 * 4 - 1), false},
    };
    for (const auto& c : cases) {
        auto s = on_state();
        auto m = cursor_changed(*s, snapshot(1, 1, c.img), 0);
        // The position goes out in every case.
        const std::vector<std::uint8_t> expected = c.sent ? std::vector<std::uint8_t>{27, 28} : std::vector<std::uint8_t>{28};
        EXPECT_EQ(codes(m), expected) << c.what;
    }
    // An image whose id is not the one the position refers to is not sent.
    auto s = on_state();
    auto stale = snapshot(1, 1, image(9));
    std::const_pointer_cast<CursorSnapshot>(stale)->image_id = 10;
    EXPECT_EQ(codes(cursor_changed(*s, stale, 0)), std::vector<std::uint8_t>{28});

    // The same id again sends no image.
    auto t = on_state();
    auto img = image(7);
    EXPECT_EQ(codes(cursor_changed(*t, snapshot(1, 1, img), 0)), (std::vector<std::uint8_t>{27, 28}));
    EXPECT_EQ(codes(cursor_changed(*t, snapshot(50, 1, img), 100'000)), std::vector<std::uint8_t>{28});
    EXPECT_EQ(t->images_sent, 1);
}

TEST(CursorStream, TheImageCacheEmptiesAt64Ids) {
    auto s = on_state();
    std::uint64_t now = 0;
    for (std::uint32_t id = 1; id <= 65; ++id, now += 20'000) {
        auto m = cursor_changed(*s, snapshot(id, 1, image(id)), now);
        EXPECT_EQ(m.front().first, 27) << id;
    }
    EXPECT_EQ(s->sent_shapes, (std::unordered_set<std::uint32_t>{65}));
    // An earlier image is sent again once it reappears.
    EXPECT_EQ(cursor_changed(*s, snapshot(1, 1, image(1)), now).front().first, 27);
}

TEST(CursorStream, CompressedImagesDecodeToThePixels) {
    auto s = on_state(true);
    auto img = image(3, 32, 32);
    auto m = cursor_changed(*s, snapshot(1, 1, img), 0);
    ASSERT_EQ(m.front().first, 27);
    // The message ends with the pixel bytes; a zlib stream that inflates to them.
    const Bytes& body = m.front().second;
    const Bytes expected_head = [&] {
        vexo::messages::CursorImage probe;
        probe.id = 3;
        probe.width = probe.height = 32;
        probe.hot_x = 65'535;
        probe.hot_y = 3;
        probe.compressed = true;
        return vexo::messages::encode_cursor_image(probe).value();
    }();
    ASSERT_GT(body.size(), expected_head.size());
    EXPECT_TRUE(std::equal(expected_head.begin(), expected_head.end(), body.begin()));
    std::vector<std::uint8_t> inflated(img->rgba.size() + 16);
    uLongf len = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &len, body.data() + expected_head.size(), body.size() - expected_head.size()),
              Z_OK);
    inflated.resize(len);
    EXPECT_EQ(inflated, img->rgba);
}

TEST(CursorStream, OffSendsNothing) {
    ExtrasState s;
    EXPECT_TRUE(cursor_changed(s, snapshot(1, 1, image(1)), 0).empty());
    EXPECT_EQ(cursor_rate_text(s), "off");
    EXPECT_FALSE(s.pending_snapshot);
}

TEST(SideChannels, EachPollTakesOneEventAndClosedChannelsGiveNothing) {
    ExtrasState s;
    auto [cur_tx, cur_rx] = watch<CursorPtr>::channel(nullptr);
    s.cursor = std::move(cur_rx);
    const auto now = std::chrono::steady_clock::now();
    SideChannelPoll side(s);
    EXPECT_FALSE(side.next(now));

    (void)s.display_replies.sender.try_send(vexo::messages::display_msg::display_error("busy"));
    (void)s.exec_events.sender.try_send(vexo::messages::exec::make_event(true, 4, "denied", std::nullopt));
    cur_tx.send(snapshot(1, 2));  // ignored while the stream is off
    std::set<std::size_t> seen;
    for (int i = 0; i < 2; ++i) {
        auto e = side.next(now);
        ASSERT_TRUE(e);
        seen.insert(e->index());
    }
    EXPECT_EQ(seen, (std::set<std::size_t>{0, 1}));
    EXPECT_FALSE(side.next(now));

    s.cursor_on = true;
    cur_tx.send(snapshot(3, 4));
    auto c = side.next(now);
    ASSERT_TRUE(c);
    ASSERT_TRUE(std::holds_alternative<event::CursorChanged>(*c));
    EXPECT_EQ(std::get<event::CursorChanged>(*c).snapshot->x, 3);
    // A cursor value without a snapshot produces nothing.
    cur_tx.send(nullptr);
    EXPECT_FALSE(side.next(now));
    { auto gone = std::move(cur_tx); }
    EXPECT_FALSE(side.next(now));

    // The timer branch fires once its deadline has passed.
    s.engine_start = now;
    s.timer_armed = true;
    s.timer_deadline_us = 16'000;
    EXPECT_FALSE(side.next(now + std::chrono::microseconds(15'999)));
    auto t = side.next(now + std::chrono::microseconds(16'000));
    ASSERT_TRUE(t);
    EXPECT_TRUE(std::holds_alternative<event::CursorTimer>(*t));
}

TEST(SideChannels, ScreenChangesComeAsSharedLists) {
    ExtrasState s;
    auto [tx, rx] = watch<capture::CaptureState>::channel(capture::CaptureState{});
    s.screens = std::move(rx);
    SideChannelPoll side(s);
    EXPECT_FALSE(side.next(std::chrono::steady_clock::now()));
    capture::CaptureState two;
    two.screens.resize(2);
    two.screens[1].pw = 800;
    tx.send(two);
    auto e = side.next(std::chrono::steady_clock::now());
    ASSERT_TRUE(e);
    const auto& list = std::get<event::ScreensChanged>(*e).screens;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].pw, 800u);
    EXPECT_FALSE(side.next(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace zanur::host::session::active
