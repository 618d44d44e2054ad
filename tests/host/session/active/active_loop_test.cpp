// The active phase end to end inside the process: announcement, select loop and end step over
// the in-memory duplex stream, with a controller that seals and opens records with the
// session's mirrored keys.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>

#include "host/net/duplex_support.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/phase_support.hpp"
#include "common/steady_time.hpp"
#include "common/waker.hpp"
#include "vexo/messages/control.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;
using End = host::core::SessionEndReason;

// A path that holds the host's writes while the test says so, as a full link does.
struct WriteGate {
    std::mutex mutex;
    bool held = false;
    WakeHandle writer;

    void hold(bool on) {
        WakeHandle w;
        {
            std::lock_guard g(mutex);
            held = on;
            w = writer;
        }
        w.notify();
    }
};

class HeldWrites final : public test::ForwardingTransport {
public:
    HeldWrites(std::unique_ptr<host::net::ByteTransport> inner, std::shared_ptr<WriteGate> gate,
               const asio::any_io_executor& ex)
        : ForwardingTransport(std::move(inner)), gate_(std::move(gate)), waker_(ex) {}

    asio::awaitable<Result<std::size_t, host::net::TransportError>> write_some(std::span<const std::uint8_t> bytes) override {
        co_await gate_open();
        co_return co_await ForwardingTransport::write_some(bytes);
    }
    asio::awaitable<Result<std::size_t, host::net::TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) override {
        co_await gate_open();
        co_return co_await ForwardingTransport::write_list(buffers);
    }

private:
    asio::awaitable<void> gate_open() {
        for (;;) {
            {
                std::lock_guard g(gate_->mutex);
                if (!gate_->held) co_return;
                gate_->writer = waker_.handle();
            }
            co_await waker_.wait();
        }
    }

    std::shared_ptr<WriteGate> gate_;
    Waker waker_;
};

struct Phase {
    Runtime rt;
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    test::ActiveFixture f;
    std::optional<test::DuplexEnd> end;
    std::future<host::core::SessionEndReason> done;
    vexo::channel::FrameReader reader;

    // The session's timers run on `time`, which stands still until the test moves it.
    explicit Phase(host::context::EngineConfig config = {}) : f(std::move(config), time) { reader.max_payload = 1u << 21; }

    // Starts the phase; with a gate, the host's writes wait while it is held.
    void start(std::shared_ptr<WriteGate> gate = nullptr) {
        auto [transport, e] = test::make_duplex(rt.context().get_executor());
        end.emplace(std::move(e));
        if (gate) transport = std::make_unique<HeldWrites>(std::move(transport), std::move(gate), rt.context().get_executor());
        std::shared_ptr<host::net::ByteTransport> t(std::move(transport));
        done = asio::co_spawn(asio::make_strand(rt.context().get_executor()), test::run_active_phase(f.s, t, f.orders.second), asio::use_future);
    }
    host::core::SessionEndReason reason(std::chrono::milliseconds limit = 5s) {
        if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the phase did not end");
        return done.get();
    }
    void send(std::uint8_t type, const Bytes& payload) {
        Bytes frame;
        ASSERT_TRUE(vexo::channel::encode_frame(type, payload, frame));
        end->send(frame);
    }
    void send_message(std::uint8_t code, std::string_view body = {}) {
        Bytes plain(body.size() + 1);
        plain[0] = code;
        std::copy(body.begin(), body.end(), plain.begin() + 1);
        Bytes frame;
        ASSERT_TRUE(vexo::channel::seal_record(f.keys.controller, plain, frame));
        end->send(frame);
    }
    // The next message from the host, or none at the end of the stream or after `limit`.
    std::optional<Bytes> next(std::chrono::milliseconds limit = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto fr = vexo::channel::decode_frame(reader);
            if (!fr) throw std::runtime_error("bad frame from the host");
            if (*fr) {
                auto plain = vexo::channel::open(f.keys.controller, (*fr)->payload);
                if (!plain) throw std::runtime_error("record does not open");
                return std::move(*plain);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            auto bytes = end->read(left);
            if (!bytes) return std::nullopt;
            reader.append(*bytes);
        }
    }
    // Messages until the host ends the stream.
    std::vector<Bytes> rest() {
        std::vector<Bytes> out;
        while (auto m = next()) out.push_back(std::move(*m));
        return out;
    }
    std::optional<host::core::peer_record::ConnectionEnded> ended() {
        for (auto& r : f.records())
            if (auto* e = std::get_if<host::core::peer_record::ConnectionEnded>(&r)) return *e;
        return std::nullopt;
    }
};

bool has_code(const std::vector<Bytes>& messages, std::uint8_t code) {
    return std::any_of(messages.begin(), messages.end(), [&](const Bytes& m) { return m[0] == code; });
}

TEST(ActiveLoop, DescriptionFirstThenTheControllersGoodbyeEndsQuietly) {
    Phase p;
    p.start();
    auto first = p.next();
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)[0], 16);
    const std::string description(first->begin() + 1, first->end());
    EXPECT_NE(description.find("\"link-report\""), std::string::npos);
    EXPECT_NE(description.find("\"os\":\"linux\""), std::string::npos) << description;
    p.send_message(32, "12345678");
    auto probe = p.next();
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)[0], 33);
    p.send_message(48);
    EXPECT_EQ(p.reason(), End::ClosedByController);
    EXPECT_TRUE(p.rest().empty());  // no goodbye of the host's own
    auto e = p.ended();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->connection, 9u);
    EXPECT_EQ(e->reason, End::ClosedByController);
    EXPECT_EQ(e->origin, host::core::peer_record::EndOrigin::ActiveEnded);
}

TEST(ActiveLoop, EngineStopWinsOverAFrameReadyAtTheSameTime) {
    Phase p;
    ASSERT_TRUE(p.f.orders.first.try_send(host::core::to_peer::Stop{host::core::GoodbyeCode::StoppedOnHost, End::StoppedOnHost}));
    p.start();
    p.send_message(32, "12345678");
    EXPECT_EQ(p.reason(), End::StoppedOnHost);
    const auto messages = p.rest();
    ASSERT_FALSE(messages.empty());
    EXPECT_FALSE(has_code(messages, 33));
    EXPECT_EQ(messages.back(), (Bytes{48, 1}));
}

// The engine's goodbye codes travel as the same bytes as ever.
TEST(ActiveLoop, EachGoodbyeCodeOfTheEnginesStopTravelsAsItsByte) {
    using host::core::GoodbyeCode;
    const std::pair<GoodbyeCode, std::uint8_t> cases[] = {{GoodbyeCode::GivesWay, 0},
                                                          {GoodbyeCode::StoppedOnHost, 1},
                                                          {GoodbyeCode::EngineStopped, 2},
                                                          {GoodbyeCode::Inactivity, 3},
                                                          {GoodbyeCode::CaptureFailed, 4}};
    for (const auto& [code, byte] : cases) {
        Phase p;
        ASSERT_TRUE(p.f.orders.first.try_send(host::core::to_peer::Stop{code, End::StoppedOnHost}));
        p.start();
        EXPECT_EQ(p.reason(), End::StoppedOnHost);
        const auto messages = p.rest();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (Bytes{48, byte}));
    }
}

TEST(ActiveLoop, SilentControllerEndsForInactivityWithGoodbyeThree) {
    host::context::EngineConfig config;
    config.inactivity_timeout = 300ms;
    Phase p(std::move(config));
    testing::internal::CaptureStderr();
    p.start();
    p.time->advance(299ms);
    ASSERT_TRUE(p.time->settle());
    EXPECT_EQ(p.done.wait_for(0ms), std::future_status::timeout);
    p.time->advance(1ms);
    const auto reason = p.reason();
    const auto messages = p.rest();
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reason, End::Inactivity);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Bytes{48, 3}));
    EXPECT_NE(log.find("session terminée (TCP direct, pair 10.0.0.7) : inactivité : plus rien reçu du contrôleur "
                       "depuis 0 s, durée 0 s"),
              std::string::npos)
        << log;
    auto e = p.ended();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->reason, End::Inactivity);
}

TEST(ActiveLoop, InactivityIsRenewedWhileFileRequestsAreInFlight) {
    host::context::EngineConfig config;
    config.inactivity_timeout = 200ms;
    Phase p(std::move(config));
    auto [replies_tx, replies_rx] = mpsc<host::session::active::FileReplyBatch>::unbounded();
    p.f.s->files.replies = std::move(replies_rx);
    p.f.s->files.requests_in_flight = 1;
    p.start();
    for (int i = 0; i < 3; ++i) {
        p.time->advance(200ms);
        ASSERT_TRUE(p.time->settle());
    }
    EXPECT_EQ(p.done.wait_for(0ms), std::future_status::timeout);
    host::session::active::FileReplyBatch answer;
    answer.answers_request = true;
    ASSERT_TRUE(replies_tx.try_send(std::move(answer)));
    ASSERT_TRUE(p.time->settle());
    p.time->advance(200ms);
    EXPECT_EQ(p.reason(), End::Inactivity);
}

TEST(ActiveLoop, BadFramesEndWithProtocolErrorAndACleanCloseWithConnectionLost) {
    struct Case {
        const char* what;
        std::function<void(Phase&)> act;
        End reason;
    };
    const std::vector<Case> cases = {
        {"frame of type 2", [](Phase& p) { p.send(2, Bytes{1, 2, 3}); }, End::ProtocolOrIo},
        {"sealed garbage", [](Phase& p) { p.send(0x10, Bytes(40, 0xAB)); }, End::ProtocolOrIo},
        {"dispatcher violation", [](Phase& p) { p.send_message(17); }, End::ProtocolOrIo},
        {"end of stream", [](Phase& p) { p.end->close(); }, End::ConnectionLost},
    };
    for (const auto& c : cases) {
        Phase p;
        p.start();
        ASSERT_TRUE(p.next()) << c.what;  // the description
        testing::internal::CaptureStderr();
        c.act(p);
        EXPECT_EQ(p.reason(), c.reason) << c.what;
        (void)testing::internal::GetCapturedStderr();
        EXPECT_FALSE(has_code(p.rest(), 48)) << c.what;
    }
}

TEST(ActiveLoop, ReplacedWritesNoGoodbyeAndAClosedOrderChannelMeansTheEngineStopped) {
    {
        Phase p;
        p.start();
        ASSERT_TRUE(p.next());
        ASSERT_TRUE(p.f.orders.first.try_send(host::core::to_peer::Replaced{}));
        EXPECT_EQ(p.reason(), End::Replaced);
        EXPECT_TRUE(p.rest().empty());
    }
    {
        Phase p;
        p.start();
        ASSERT_TRUE(p.next());
        { auto gone = std::move(p.f.orders.first); }
        EXPECT_EQ(p.reason(), End::EngineStopped);
    }
}

TEST(ActiveLoop, EngineOrdersReachTheController) {
    Phase p;
    p.start();
    ASSERT_TRUE(p.next());
    ASSERT_TRUE(p.f.orders.first.try_send(host::core::to_peer::RecordState{vexo::messages::RecordAction::Request}));
    auto record = p.next();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (Bytes{20, '{', '"', 'r', 'e', 'c', 'o', 'r', 'd', '"', ':', '"', 'r', 'e', 'q', 'u', 'e', 's',
                              't', '"', '}'}));
    p.send_message(48);
    EXPECT_EQ(p.reason(), End::ClosedByController);
}

TEST(ActiveLoop, ClosedSoundChannelOnlyStopsSound) {
    Phase p;
    auto [sound_tx, sound_rx] = mpsc<host::session::active::SoundChunk>::bounded(16);
    p.f.s->sound.chunks = std::move(sound_rx);
    p.start();
    ASSERT_TRUE(p.next());
    host::session::active::SoundChunk chunk;
    chunk.pcm.assign(8, 0);
    ASSERT_TRUE(sound_tx.try_send(chunk));
    auto sound = p.next();
    ASSERT_TRUE(sound);
    EXPECT_EQ((*sound)[0], 29);
    { auto gone = std::move(sound_tx); }
    p.send_message(32, "12345678");
    auto probe = p.next();
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)[0], 33);
    p.send_message(48);
    EXPECT_EQ(p.reason(), End::ClosedByController);
}

TEST(ActiveLoop, ReadingPausesWhile256FileRequestsAreInFlight) {
    Phase p;
    auto [replies_tx, replies_rx] = mpsc<host::session::active::FileReplyBatch>::unbounded();
    p.f.s->files.replies = std::move(replies_rx);
    p.f.s->files.requests_in_flight = 256;
    p.start();
    ASSERT_TRUE(p.next());
    p.send_message(32, "12345678");
    EXPECT_FALSE(p.next(300ms));  // not read while the worker is that far behind
    host::session::active::FileReplyBatch batch;
    batch.messages = {Bytes{72, 1}};
    batch.answers_request = true;
    ASSERT_TRUE(replies_tx.try_send(std::move(batch)));
    auto reply = p.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Bytes{72, 1}));
    auto probe = p.next();
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)[0], 33);
    p.send_message(48);
    EXPECT_EQ(p.reason(), End::ClosedByController);
}

// The end of a pause (any change of the access view) and the periodic tick queue the newest
// frame of every screen again: a still screen reappears without waiting for a change.
TEST(ActiveLoop, AccessChangesAndTheTickQueueEveryScreenAgain) {
    struct Case {
        const char* name;
        bool by_tick;
    };
    for (const Case& c : {Case{"access view", false}, Case{"tick", true}}) {
        SCOPED_TRACE(c.name);
        host::context::EngineConfig config;
        config.image_start_delay = 60s;  // no image job takes the queued frames away
        config.session_tick = c.by_tick ? 100ms : 60s;
        Phase p(std::move(config));
        p.start();
        ASSERT_TRUE(p.next());  // the description: the announcement has run
        capture::CapturedFrame image;
        image.width = 4;
        image.height = 2;
        image.pixels.assign(4 * 2 * 4, 0x80);
        p.f.kit.context->services.capture.latest->put(std::make_shared<const host::capture::ScreenFrame>(std::move(image), 0, std::nullopt));
        if (c.by_tick) p.time->advance(100ms);
        else p.f.kit.access->modify([](host::context::AccessView& v) { v.paused = false; });
        ASSERT_TRUE(p.time->settle());
        p.send_message(48);
        EXPECT_EQ(p.reason(), End::ClosedByController);
        EXPECT_EQ(p.f.s->image.pending_frames.size(), 1u);
    }
}

TEST(ActiveLoop, ImagesWaitForTheStartDelay) {
    host::context::EngineConfig config;
    config.image_start_delay = 200ms;
    Phase p(std::move(config));
    p.start();
    ASSERT_TRUE(p.next());
    p.time->advance(199ms);
    ASSERT_TRUE(p.time->settle());
    EXPECT_FALSE(p.f.s->image.stream_on) << "not before the delay";
    p.time->advance(1ms);
    ASSERT_TRUE(p.time->settle());
    p.send_message(48);
    EXPECT_EQ(p.reason(), End::ClosedByController);
    EXPECT_TRUE(p.f.s->image.stream_on);
    EXPECT_FALSE(p.f.s->image.stream_start);
}

TEST(ActiveLoop, TheWakeupRunsTheTimersOnTheirDeadlines) {
    Phase p;
    auto [focus_tx, focus_rx] = watch<std::uint8_t>::channel(1);
    p.f.kit.context->links.text_focus = std::move(focus_rx);
    p.f.s->timers.text_field = p.time->now();
    p.start();
    ASSERT_TRUE(p.next());
    const std::string on = R"({"textField":true})", off = R"({"textField":false})";
    auto first = p.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->begin() + 1, first->end()), on);
    focus_tx.send(0);
    p.time->advance(100ms);  // the next poll
    auto second = p.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(std::string(second->begin() + 1, second->end()), off);
    p.send_message(48);
    EXPECT_EQ(p.reason(), End::ClosedByController);
}

// Paced pieces wait while a slow link holds the write before them: the loop waits for that
// write instead of turning on the pieces' passed time, and still hears the controller. A loop
// that turned without end kept the session's strand to itself: the reader never ran again, the
// controller's goodbye (or its end of stream) went unread, and the session ended for inactivity.
TEST(ActiveLoop, AHeldWriteWithPacedPiecesBehindItLeavesTheControllerHeard) {
    host::context::EngineConfig config;
    config.inactivity_timeout = 2s;
    Phase p(std::move(config));
    // 100,000 bytes a second: the second piece is due at 491,540 µs, the third about 164 ms after
    // the second went.
    p.f.s->outgoing.set_pacing(true, 100'000);
    p.f.s->outgoing.queue_frame(1, Bytes(3 * 16'384, 1), nullptr, false, 0);
    p.f.s->outgoing.queue_frame(2, Bytes(16'384, 2), nullptr, false, 0);
    p.f.s->outgoing.queue_frame(3, Bytes(16'384, 3), nullptr, false, 0);
    auto gate = std::make_shared<WriteGate>();
    p.start(gate);
    ASSERT_TRUE(p.next());  // the description, with the first piece
    ASSERT_TRUE(p.time->settle());
    gate->hold(true);
    p.time->advance(500ms);  // the second piece goes, and its write is held
    ASSERT_TRUE(p.time->settle());
    // The loop is waiting (settled): what it left is safe to look at.
    ASSERT_TRUE(p.f.s->write->running);
    const auto third = p.f.s->outgoing.pacing_wakeup();
    ASSERT_TRUE(third);
    ASSERT_LT(*third, 700'000);
    p.time->advance(200ms);  // the third piece's time passes behind it
    EXPECT_TRUE(p.time->settle()) << "the loop turns without waiting";
    p.send_message(48);
    gate->hold(false);
    // A loop that missed the goodbye ends on the controller's silence instead.
    if (p.done.wait_for(2s) != std::future_status::ready) p.time->advance(3s);
    EXPECT_EQ(p.reason(), End::ClosedByController);
}

}  // namespace
}  // namespace zanur
