// Controller messages in the active phase: which codes end the session, what view-only mode
// and exclusive control ignore, size limits at their boundaries, chat ids, drawings, probes,
// file replies, input errors and system sound.
#include <gtest/gtest.h>

#include "host/session/active/active_support.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/requests.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using host::session::active::DispatchOutcome;
using Bytes = std::vector<std::uint8_t>;
using Fixture = test::ActiveFixture;

Bytes msg(std::uint8_t code, std::string_view body = {}) { return test::message_of(code, body); }

DispatchOutcome run(Fixture& f, const Bytes& m) {
    return host::session::active::dispatch_message(*f.s, m, std::chrono::steady_clock::now());
}

host::context::EngineConfig view_only() {
    host::context::EngineConfig c;
    c.view_only = true;
    return c;
}

TEST(Dispatch, UnlistedCodesAreProtocolViolations) {
    std::vector<Bytes> cases = {Bytes{}, msg(0), msg(1), msg(16), msg(17), msg(70), msg(255), msg(24), msg(33), msg(35)};
    for (int c = 26; c <= 29; ++c) cases.push_back(msg(static_cast<std::uint8_t>(c)));
    for (int c = 38; c <= 47; ++c) cases.push_back(msg(static_cast<std::uint8_t>(c)));
    for (int c = 49; c <= 63; ++c) cases.push_back(msg(static_cast<std::uint8_t>(c)));
    // File requests without a file facility.
    for (int c = 64; c <= 69; ++c) cases.push_back(msg(static_cast<std::uint8_t>(c)));
    Fixture f;
    for (const auto& m : cases)
        EXPECT_EQ(run(f, m), DispatchOutcome::ProtocolViolation) << (m.empty() ? -1 : int(m[0]));
}

TEST(Dispatch, UndecodableMessagesThatMustDecodeEndTheSession) {
    struct Case {
        Bytes message;
        DispatchOutcome outcome;
    };
    const std::vector<Case> cases = {
        {msg(18, "not json"), DispatchOutcome::ProtocolViolation},
        {msg(18, R"({"t":"warp"})"), DispatchOutcome::ProtocolViolation},
        {msg(20, "[1,2]"), DispatchOutcome::ProtocolViolation},
        {msg(18, R"({"t":"key","id":65,"down":true})"), DispatchOutcome::Continue},
        {msg(20, R"({"quality":"speed"})"), DispatchOutcome::Continue},
        // Lenient ones: a broken overlay, acknowledgement, chat or rating is only dropped.
        {msg(21, "garbage"), DispatchOutcome::Continue},
        {msg(25, "abc"), DispatchOutcome::Continue},
        {msg(30, "{"), DispatchOutcome::Continue},
        {msg(31, ""), DispatchOutcome::Continue},
        {msg(48), DispatchOutcome::Goodbye},
    };
    Fixture f;
    for (const auto& c : cases) EXPECT_EQ(run(f, c.message), c.outcome) << int(c.message[0]);
}

TEST(Dispatch, SwitchesDecideBetweenIgnoredAndViolation) {
    // Signalling and participants are violations when their switch is off; chat and rating
    // are ignored.
    Fixture f;
    f.s->controller.participants_on = false;
    f.kit.context->settings.features.webrtc = false;
    f.s->controller.chat_on = false;
    f.s->controller.rating_on = false;
    EXPECT_EQ(run(f, msg(36, R"({"t":"request_control"})")), DispatchOutcome::ProtocolViolation);
    EXPECT_EQ(run(f, msg(34, R"({"t":"offer"})")), DispatchOutcome::ProtocolViolation);
    EXPECT_EQ(run(f, msg(30, R"({"t":"msg","id":"a","text":"hi","at":1})")), DispatchOutcome::Continue);
    EXPECT_EQ(run(f, msg(31, "ticket")), DispatchOutcome::Continue);
    EXPECT_TRUE(f.sent().empty());
    EXPECT_TRUE(f.records().empty());
}

TEST(Dispatch, ViewOnlyIgnoresInputAndClipboardWithoutReadingThem) {
    Fixture f(view_only());
    // Undecodable input would end the session if it were read.
    EXPECT_EQ(run(f, msg(18, "not json")), DispatchOutcome::Continue);
    EXPECT_EQ(run(f, msg(19, "text")), DispatchOutcome::Continue);
    EXPECT_TRUE(f.kit.clipboard->written().empty());
    EXPECT_TRUE(f.events().empty());
}

TEST(Dispatch, ExclusiveControlGatesInputAndClipboard) {
    struct Case {
        std::optional<host::core::ConnectionId> controller;
        bool paused;
        bool read;  // the message is decoded (so garbage ends the session)
    };
    const Case cases[] = {
        {std::nullopt, false, false},  // exclusive and nobody holds control
        {4, false, false},             // another participant holds it
        {9, true, false},              // this session, before the local pause ends
        {9, false, true},              // this session, pause over
    };
    for (const auto& c : cases) {
        Fixture f;
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> pause_end;
        if (c.paused) pause_end = now + 10s;
        else if (c.controller) pause_end = now - 1s;
        f.kit.control->send(host::context::ControlView{c.controller, pause_end, true});
        const auto expected = c.read ? DispatchOutcome::ProtocolViolation : DispatchOutcome::Continue;
        EXPECT_EQ(run(f, msg(18, "garbage")), expected);
        (void)run(f, msg(19, "from the controller"));
        EXPECT_EQ(f.kit.clipboard->written().size(), c.read ? 1u : 0u);
    }
}

TEST(Dispatch, LocalBlockNeedsControlButNotTheEndOfThePause) {
    Fixture f;
    f.kit.context->settings.features.input_ext = true;
    const auto block = msg(23, R"({"block":true,"black":false})");
    f.kit.control->send(host::context::ControlView{4, std::nullopt, true});
    EXPECT_EQ(run(f, block), DispatchOutcome::Continue);
    EXPECT_EQ(f.s->local_block, 0);
    f.kit.control->send(host::context::ControlView{9, std::chrono::steady_clock::now() + 10s, true});
    EXPECT_EQ(run(f, block), DispatchOutcome::Continue);
    EXPECT_EQ(f.s->local_block, 1);
}

TEST(Dispatch, ClipboardSizeLimitAtItsExactBoundary) {
    struct Case {
        std::size_t total;
        DispatchOutcome outcome;
    };
    for (const Case c : {Case{1'048'577, DispatchOutcome::Continue}, Case{1'048'578, DispatchOutcome::ProtocolViolation}}) {
        Fixture f;
        const Bytes m = msg(19, std::string(c.total - 1, 'c'));
        EXPECT_EQ(run(f, m), c.outcome) << c.total;
        const bool applied = c.outcome == DispatchOutcome::Continue;
        EXPECT_EQ(f.kit.clipboard->written().size(), applied ? 1u : 0u);
        if (applied) {
            // The applied text is remembered, so the poll does not send it back.
            f.clipboard_tick();
            EXPECT_TRUE(f.sent().empty());
        }
    }
}

TEST(Dispatch, ClipboardWithoutPermissionIsReportedNotApplied) {
    Fixture f;
    f.kit.access->modify([](host::context::AccessView& v) { v.permissions.erase(access::Permission::Clipboard); });
    EXPECT_EQ(run(f, msg(19, "héllo")), DispatchOutcome::Continue);
    EXPECT_TRUE(f.kit.clipboard->written().empty());
    const auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& applied = std::get<host::core::event::ClipboardApplied>(events[0]);
    EXPECT_EQ(applied.characters, 5u);
    EXPECT_FALSE(applied.applied);
}

TEST(Dispatch, DrawingsAreBoundedPerClearAndToExistingScreens) {
    Fixture f;
    f.kit.context->settings.features.input_ext = true;
    const auto add = [](int screen) {
        return msg(22, R"({"op":"add","s":)" + std::to_string(screen) + R"(,"k":"arrow","p":[0,0,1,1]})");
    };
    EXPECT_EQ(run(f, add(1)), DispatchOutcome::Continue);  // one screen only: ignored
    EXPECT_EQ(f.s->drawings, 0u);
    for (int i = 0; i < 101; ++i) (void)run(f, add(0));
    EXPECT_EQ(f.s->drawings, 100u);
    (void)run(f, msg(22, R"({"op":"clear"})"));
    EXPECT_EQ(f.s->drawings, 0u);
    for (int i = 0; i < 100; ++i) (void)run(f, add(0));
    EXPECT_EQ(f.s->drawings, 100u);
}

TEST(Dispatch, OverlayMessagesNeedTheExtendedInputSwitch) {
    Fixture f;
    EXPECT_EQ(run(f, msg(21, R"({"on":true,"s":0,"x":0.5,"y":0.5})")), DispatchOutcome::Continue);
    EXPECT_EQ(f.s->pointer_overlay, 0);
    f.kit.context->settings.features.input_ext = true;
    (void)run(f, msg(21, R"({"on":true,"s":0,"x":0.5,"y":0.5})"));
    EXPECT_EQ(f.s->pointer_overlay, 1);
}

TEST(Dispatch, ChatMessageIdsAreAcknowledgedEveryTimeAndForwardedOnce) {
    Fixture f;
    const auto chat = msg(30, R"({"t":"msg","id":"m1","text":"bonjour","at":5})");
    EXPECT_EQ(run(f, chat), DispatchOutcome::Continue);
    EXPECT_EQ(run(f, chat), DispatchOutcome::Continue);
    EXPECT_EQ(run(f, msg(30, R"({"t":"typing","on":true})")), DispatchOutcome::Continue);
    const auto ack = msg(30, R"({"t":"ack","id":"m1"})");
    EXPECT_EQ(f.sent(), (std::vector<Bytes>{ack, ack}));
    const auto records = f.records();
    ASSERT_EQ(records.size(), 2u);
    const auto& first = std::get<host::core::peer_record::ChatFromController>(records[0]);
    EXPECT_EQ(first.connection, 9u);
    EXPECT_EQ(std::get<vexo::messages::ChatMsg>(first.message).text, "bonjour");
    EXPECT_TRUE(std::holds_alternative<vexo::messages::ChatTyping>(
        std::get<host::core::peer_record::ChatFromController>(records[1]).message));
}

// The other participants get a line naming its writer ("from" and "name"), which makes it
// longer than its writer sent it. A line whose copy would pass the 16,384 bytes a chat message
// may carry could reach none of them: while the session's last roster names anyone else, or
// before the first roster comes, it is neither acknowledged nor passed on, so that its writer
// never sees it delivered. A writer alone has its line acknowledged and passed to the host, whose
// person reads it. One whose copy fits exactly goes through in any case.
TEST(Dispatch, ChatLineWhoseRelayedCopyIsTooLongIsRefusedUnlessItsWriterIsAlone) {
    // The relayed copy of line m1 with `text`, written by connection 9, "Second".
    const auto relayed_size = [](const std::string& text) {
        return std::string(R"({"t":"msg","id":"m1","text":")" + text + R"(","at":5,"from":"9","name":"Second"})").size();
    };
    // 4,075 characters of four bytes each, then plain letters up to the size wanted: within the
    // 4,096 characters a line may have.
    const auto text_for = [&](std::size_t copy_size) {
        std::string text;
        for (int i = 0; i < 4075; ++i) text += "\xF0\x9F\x98\x80";
        text.append(copy_size - relayed_size(text), 'a');
        return text;
    };
    namespace pm = vexo::messages::participants;
    const auto roster_of = [](std::vector<std::string> ids) {
        pm::Roster r;
        r.you = "9";
        for (auto& id : ids) r.peers.push_back(vexo::messages::Peer{std::move(id), "x", {}, 0});
        return r;
    };
    struct Case {
        const char* what;
        std::size_t copy_size;
        std::vector<pm::Roster> rosters;  // as the engine sent them, in order
        bool delivered;
    };
    const std::size_t limit = vexo::messages::chat_max_payload;
    const Case cases[] = {
        {"fits, with another", limit, {roster_of({"4", "9"})}, true},
        {"too long, no roster yet", limit + 1, {}, false},
        {"too long, with another", limit + 1, {roster_of({"4", "9"})}, false},
        {"too long, another joined", limit + 1, {roster_of({"9"}), roster_of({"4", "9"})}, false},
        {"too long, alone", limit + 1, {roster_of({"9"})}, true},
        {"too long, the other left", limit + 1, {roster_of({"4", "9"}), roster_of({"9"})}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.s->participant_name = "Second";
        for (const auto& r : c.rosters) host::session::active::take_participants(*f.s, r);
        (void)f.sent();
        const std::string text = text_for(c.copy_size);
        ASSERT_TRUE(vexo::messages::is_valid_text(text));
        const std::string line = R"({"t":"msg","id":"m1","text":")" + text + R"(","at":5})";
        ASSERT_LE(line.size(), limit) << "the line itself fits";
        EXPECT_EQ(run(f, msg(30, line)), DispatchOutcome::Continue);
        const auto ack = msg(30, R"({"t":"ack","id":"m1"})");
        EXPECT_EQ(f.sent(), c.delivered ? std::vector<Bytes>{ack} : std::vector<Bytes>{});
        const auto records = f.records();
        EXPECT_EQ(records.size(), c.delivered ? 1u : 0u);
        if (c.delivered && records.size() == 1) {
            const auto& passed = std::get<host::core::peer_record::ChatFromController>(records[0]);
            EXPECT_EQ(std::get<vexo::messages::ChatMsg>(passed.message).text, text);
        }
    }
}

TEST(Dispatch, ReadReceiptsGoOnlyToTheControllerThatSentTheMessage) {
    Fixture f;
    (void)run(f, msg(30, R"({"t":"msg","id":"mine","text":"x","at":1})"));
    (void)f.sent();
    host::session::active::forward_chat(*f.s, vexo::messages::ChatRead{"theirs"});
    host::session::active::forward_chat(*f.s, vexo::messages::ChatRead{"mine"});
    EXPECT_EQ(f.sent(), (std::vector<Bytes>{msg(30, R"({"t":"read","id":"mine"})")}));
}

TEST(Dispatch, ProbeIsAnsweredWhateverControlSays) {
    Fixture f(view_only());
    f.kit.control->send(host::context::ControlView{4, std::nullopt, true});
    EXPECT_EQ(run(f, msg(32, "12345678")), DispatchOutcome::Continue);
    const auto out = f.sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], 33);
}

TEST(Dispatch, RatingTicketGoesToTheEngine) {
    Fixture f;
    EXPECT_EQ(run(f, msg(31, "tkt-1")), DispatchOutcome::Continue);
    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = std::get<host::core::peer_record::RatingTicket>(records[0]);
    EXPECT_EQ(r.ticket, "tkt-1");
    EXPECT_EQ(r.connection, 9u);
}

// The capture has already published a frame of each of two screens, and nothing changed since.
void publish_still_screens(Fixture& f) {
    for (std::uint8_t screen = 0; screen < 2; ++screen) {
        capture::CapturedFrame image;
        image.width = 4;
        image.height = 2;
        image.pixels.assign(4 * 2 * 4, 0x80);
        f.kit.context->services.capture.latest->put(std::make_shared<const host::capture::ScreenFrame>(std::move(image), screen, std::nullopt));
    }
}

// A key frame asked for, or a new screen layout, on screens that have not changed since their
// last capture: the newest frame of every screen goes out again, whole.
TEST(Dispatch, KeyFramesAndNewLayoutsSendEveryScreenAgainWhole) {
    struct Case {
        const char* name;
        bool screens_changed;  // else the controller's key-frame request
        bool paused;
        std::size_t queued;
        bool whole;
    };
    const Case cases[] = {
        {"key frame", false, false, 2, true},
        {"key frame while paused", false, true, 0, true},
        {"new layout", true, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        publish_still_screens(f);
        f.kit.access->modify([&](host::context::AccessView& v) { v.paused = c.paused; });
        if (c.screens_changed)
            host::session::active::handle_extra_event(*f.s, host::session::active::event::ScreensChanged{},
                                                      std::chrono::steady_clock::now());
        else
            EXPECT_EQ(run(f, msg(20, R"({"keyframe":true})")), DispatchOutcome::Continue);
        EXPECT_EQ(f.s->image.pending_frames.size(), c.queued);
        EXPECT_EQ(f.s->image.force_full, c.whole);
    }
}

TEST(Dispatch, VerificationWordsGoToTheEngineOnceAndOnlyWithTheSwitch) {
    const vexo::channel::SasCode words{"012345678901", {"pearl", "cherry", "zipper", "atlas", "prism", "motor"}};
    {
        Fixture f;
        f.s->sas = words;
        EXPECT_EQ(run(f, msg(20, R"({"sas":false})")), DispatchOutcome::Continue);
        EXPECT_TRUE(f.records().empty());
        EXPECT_EQ(run(f, msg(20, R"({"sas":true})")), DispatchOutcome::Continue);
        EXPECT_EQ(run(f, msg(20, R"({"sas":true})")), DispatchOutcome::Continue);
        const auto records = f.records();
        ASSERT_EQ(records.size(), 1u);
        const auto& r = std::get<host::core::peer_record::SasReady>(records[0]);
        EXPECT_EQ(r.sas.words, words.words);
        EXPECT_EQ(r.sas.code, words.code);
        EXPECT_EQ(r.connection, 9u);
        EXPECT_FALSE(f.s->sas.has_value());
    }
    {
        Fixture f;
        f.kit.context->settings.features.sas = false;
        f.s->sas = words;
        EXPECT_EQ(run(f, msg(20, R"({"sas":true})")), DispatchOutcome::Continue);
        EXPECT_TRUE(f.records().empty());
        EXPECT_TRUE(f.s->sas.has_value());  // kept for when the words may be shown
    }
}

TEST(Dispatch, FatalFileBatchEndsTheSessionAfterQueueingItsMessages) {
    Fixture f;
    host::session::active::FileReplyBatch ok;
    ok.messages = {msg(72, "a")};
    ok.events = {host::core::FileEvent{"/x", std::nullopt, "write", 0}};
    EXPECT_EQ(host::session::active::handle_file_replies(*f.s, ok), std::nullopt);
    host::session::active::FileReplyBatch fatal;
    fatal.messages = {msg(72, "b")};
    fatal.fatal = true;
    EXPECT_EQ(host::session::active::handle_file_replies(*f.s, fatal), host::core::SessionEndReason::ProtocolOrIo);
    EXPECT_EQ(f.sent(), (std::vector<Bytes>{msg(72, "a"), msg(72, "b")}));
    const auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<host::core::event::FileTransfer>(events[0]).event.path, "/x");
}

TEST(Dispatch, OnlyTheFirstInputErrorIsReported) {
    Fixture f;
    host::session::active::report_input_error(*f.s, platform::PlatformError::capture_failed("one"));
    host::session::active::report_input_error(*f.s, platform::PlatformError::capture_failed("two"));
    const auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<host::core::event::Notice>(events[0]).kind, host::core::event::NoticeKind::Input);
}

TEST(SystemSound, CutIntoStampedPiecesAndDroppedBehindControlTraffic) {
    Fixture f;
    host::session::active::SoundChunk chunk;
    chunk.pcm.assign(40'003, 1);  // cut to 40,000: pieces of 16,384, 16,384 and 7,232
    chunk.timestamp_us = 1'000;
    host::session::active::send_system_sound(*f.s, chunk);
    const auto out = f.sent();
    ASSERT_EQ(out.size(), 3u);
    const std::uint64_t stamps[] = {1'000, 1'000 + 85'333, 1'000 + 170'666};
    const std::size_t sizes[] = {16'384, 16'384, 7'232};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& m = out[k];
        ASSERT_EQ(m[0], 29);
        std::uint32_t seq = 0;
        for (int i = 1; i <= 4; ++i) seq = seq << 8 | m[i];
        std::uint64_t t = 0;
        for (int i = 5; i <= 12; ++i) t = t << 8 | m[i];
        EXPECT_EQ(seq, k);
        EXPECT_EQ(t, stamps[k]);
        EXPECT_EQ(m[13], 0);
        EXPECT_EQ(m.size() - 14, sizes[k]);
    }
    EXPECT_EQ(f.s->sound.blocks_sent, 3u);
    EXPECT_EQ(f.s->sound.bytes_sent, 40'000u);

    // Nine control messages waiting: the chunk is dropped and counted.
    for (int i = 0; i < 9; ++i) (void)host::session::active::queue_message(*f.s, 20, Bytes{'{', '}'});
    host::session::active::send_system_sound(*f.s, chunk);
    EXPECT_EQ(f.s->sound.blocks_dropped, 1u);
    EXPECT_EQ(f.sent().size(), 9u);
}

}  // namespace
}  // namespace zanur
