// Two controllers in one session at the engine: control given, taken back and handed on (held
// keys released every time control moves), requests for control, removals, the recording
// consent sequence and the chat between the participants and the local user.
#include <gtest/gtest.h>

#include "host/engine/engine_state_fixture.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using namespace host::engine;
using namespace host::core;
using test::as;
using test::EngineUnderTest;
using host::core::peer_record::EndOrigin;
using test::of_kind;
namespace pm = vexo::messages::participants;

// A session with "Tech" (1, controller) and "Second" (2, viewer).
struct TwoControllers {
    EngineUnderTest e;
    TwoControllers() {
        e.start_session(1, "Tech");
        (void)e.attach(2, "Second", 0x22);
        e.command(command::AnswerJoin{JoinDecision::View});  // the person lets the second one watch
        e.active(2, "Second");
        (void)e.orders(1);
        (void)e.orders(2);
        (void)e.events();
    }
    template <class M>
    std::vector<M> participants_messages(ConnectionId id) {
        std::vector<M> out;
        for (auto& o : e.orders(id))
            if (auto* p = as<to_peer::Participants>(o))
                if (auto* m = std::get_if<M>(&p->message)) out.push_back(*m);
        return out;
    }
    void from(ConnectionId id, vexo::messages::ParticipantsMessage m) {
        e.record(peer_record::ParticipantsRequest{std::move(m), id});
    }
    std::vector<vexo::messages::RecordAction> record_states(ConnectionId id) {
        std::vector<vexo::messages::RecordAction> out;
        for (auto& o : e.orders(id))
            if (auto* r = as<to_peer::RecordState>(o)) out.push_back(r->state);
        return out;
    }
};

TEST(Control, GrantAndReclaimReleaseHeldInputAndPublishTheRoster) {
    TwoControllers t;
    int releases = t.e.releases();
    t.e.command(command::GrantControl{"2"});
    EXPECT_EQ(t.e.state().participants.controller, "2");
    EXPECT_GT(t.e.releases(), releases);
    EXPECT_EQ(t.e.state().context->links.control_view->get().controller, 2u);
    auto views = t.participants_messages<pm::Roster>(2);
    ASSERT_FALSE(views.empty());
    EXPECT_EQ(views.back().role, vexo::messages::ParticipantRole::Controller);
    EXPECT_EQ(of_kind<event::RosterChanged>(t.e.events()).back().controller, "2");

    // Granting it again changes nothing: no release, no roster event.
    releases = t.e.releases();
    t.e.command(command::GrantControl{"2"});
    EXPECT_EQ(t.e.releases(), releases);
    EXPECT_TRUE(t.e.events().empty());

    t.e.command(command::ReclaimControl{});
    EXPECT_FALSE(t.e.state().participants.controller);
    EXPECT_GT(t.e.releases(), releases);
    EXPECT_EQ(t.e.state().context->links.control_view->get().controller, std::nullopt);
}

TEST(Control, ViewerRequestGoesToTheControllerWhoCanGrantIt) {
    TwoControllers t;
    t.from(2, pm::RequestControl{});
    auto asked = t.participants_messages<pm::ControlRequest>(1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].from, "2");
    EXPECT_TRUE(of_kind<event::ControlRequested>(t.e.events()).empty());

    // A viewer cannot hand control to itself.
    t.from(2, pm::Grant{"2"});
    EXPECT_EQ(t.e.state().participants.controller, "1");
    t.from(1, pm::Grant{"2"});
    EXPECT_EQ(t.e.state().participants.controller, "2");
}

TEST(Control, RequestWithoutControllerAsksTheLocalUser) {
    TwoControllers t;
    t.e.command(command::ReclaimControl{});
    (void)t.e.events();
    t.from(2, pm::RequestControl{});
    auto asked = of_kind<event::ControlRequested>(t.e.events());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].id, "2");
    EXPECT_EQ(asked[0].name, "Second");
    t.e.command(command::DismissControlRequest{"2"});
    auto withdrawn = t.participants_messages<pm::Notice>(2);
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].kind, vexo::messages::NoticeKind::ControlDenied);
}

TEST(Control, ReleaseHandsControlToTheEarliestViewer) {
    TwoControllers t;
    const int releases = t.e.releases();
    t.from(1, pm::Release{});
    EXPECT_EQ(t.e.state().participants.controller, "2");
    EXPECT_GT(t.e.releases(), releases);
}

TEST(Control, ControllerLeavingPassesControlOnAndTheSessionGoesOn) {
    TwoControllers t;
    t.e.ended(1, SessionEndReason::ClosedByController, EndOrigin::ActiveEnded);
    EXPECT_EQ(t.e.state().participants.controller, "2");
    EXPECT_EQ(t.e.state().access->phase, access::AccessPhase::Active);
    auto left = t.participants_messages<pm::Notice>(2);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back().kind, vexo::messages::NoticeKind::Left);
}

TEST(Kick, LocalUserRemovesAParticipantAndTheLastOneEndsTheSession) {
    TwoControllers t;
    t.e.command(command::Kick{"2"});
    auto orders = t.e.orders(2);
    ASSERT_FALSE(orders.empty());
    auto* stop = as<to_peer::Stop>(orders.back());
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->reason, SessionEndReason::StoppedOnHost);
    auto left = t.participants_messages<pm::Notice>(1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "2");
    EXPECT_EQ(left[0].name, "Second");
    EXPECT_TRUE(of_kind<event::SessionEnded>(t.e.events()).empty());

    t.e.command(command::Kick{"1"});
    const auto ended = of_kind<event::SessionEnded>(t.e.events());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].show_recap);
    EXPECT_EQ(ended[0].reason, SessionEndReason::StoppedOnHost);
}

TEST(Kick, ViewerCannotRemoveTheController) {
    TwoControllers t;
    t.from(2, pm::Kick{"1"});
    EXPECT_TRUE(participants::contains(t.e.state().participants, "1"));
    t.from(1, pm::Kick{"2"});
    EXPECT_FALSE(participants::contains(t.e.state().participants, "2"));
}

TEST(Kick, IdsThatAreNotNumbersSendNothing) {
    TwoControllers t;
    t.e.command(command::Kick{"1 "});
    t.e.command(command::Kick{"+2"});  // a leading plus still names connection 2
    EXPECT_TRUE(participants::contains(t.e.state().participants, "1"));
    EXPECT_TRUE(participants::contains(t.e.state().participants, "2")) << "the roster keeps ids as texts";
}

TEST(Recording, AskAllowRepeatAndStopInOrder) {
    TwoControllers t;
    t.e.record(peer_record::RecordRequest{2, peer_record::RecordRequest::Kind::Ask});
    auto asked = of_kind<event::RecordingRequested>(t.e.events());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, "Second") << "the prompt names who asks";
    EXPECT_TRUE(t.record_states(2).empty()) << "no answer before the local user's";

    t.e.command(command::AnswerRecording{1});
    auto events = t.e.events();
    EXPECT_EQ(of_kind<event::RecordingRequestClosed>(events).size(), 1u);
    ASSERT_EQ(of_kind<event::RecordingActive>(events).size(), 1u);
    EXPECT_TRUE(of_kind<event::RecordingActive>(events)[0].active);
    EXPECT_EQ(t.record_states(2), std::vector{vexo::messages::RecordAction::Accept});

    // Asking again while recording is answered at once.
    t.e.record(peer_record::RecordRequest{2, peer_record::RecordRequest::Kind::Ask});
    EXPECT_TRUE(of_kind<event::RecordingRequested>(t.e.events()).empty());
    EXPECT_EQ(t.record_states(2), std::vector{vexo::messages::RecordAction::Accept});

    t.e.command(command::StopRecording{});
    EXPECT_EQ(t.record_states(2), std::vector{vexo::messages::RecordAction::Stop});
    events = t.e.events();
    ASSERT_EQ(of_kind<event::RecordingActive>(events).size(), 1u);
    EXPECT_FALSE(of_kind<event::RecordingActive>(events)[0].active);
    EXPECT_EQ(t.e.state().recording.consent, 0);
    EXPECT_FALSE(t.e.state().recording.requester);
}

TEST(Recording, RefusalAndARequesterWhoLeaves) {
    TwoControllers t;
    t.e.record(peer_record::RecordRequest{2, peer_record::RecordRequest::Kind::Ask});
    t.e.command(command::AnswerRecording{0});
    EXPECT_EQ(t.record_states(2), std::vector{vexo::messages::RecordAction::Deny});

    t.e.record(peer_record::RecordRequest{2, peer_record::RecordRequest::Kind::Ask});
    (void)t.e.events();
    t.e.command(command::Kick{"2"});
    EXPECT_EQ(of_kind<event::RecordingRequestClosed>(t.e.events()).size(), 1u);
    EXPECT_TRUE(t.record_states(2).empty()) << "no answer to a requester who left";
    EXPECT_EQ(t.e.state().recording.consent, 0);
}

TEST(Recording, NonParticipantIsRefusedAtOnce) {
    TwoControllers t;
    t.e.add_session(9);
    t.e.record(peer_record::RecordRequest{9, peer_record::RecordRequest::Kind::Ask});
    EXPECT_EQ(t.record_states(9), std::vector{vexo::messages::RecordAction::Deny});
    EXPECT_TRUE(of_kind<event::RecordingRequested>(t.e.events()).empty());
}

TEST(Chat, ParticipantMessageReachesTheOtherParticipantAndTheWindow) {
    TwoControllers t;
    vexo::messages::ChatMsg m{"m1", "bonjour", 5, std::nullopt, std::nullopt};
    t.e.record(peer_record::ChatFromController{m, 2});
    std::vector<to_peer::Chat> relayed;
    for (auto& o : t.e.orders(1))
        if (auto* c = as<to_peer::Chat>(o)) relayed.push_back(*c);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].sender_id, "2");
    EXPECT_EQ(relayed[0].sender_name, "Second");
    const auto& copy = std::get<vexo::messages::ChatMsg>(relayed[0].message);
    EXPECT_EQ(copy.from, "2");
    EXPECT_EQ(copy.name, "Second");
    for (auto& o : t.e.orders(2)) EXPECT_FALSE(as<to_peer::Chat>(o) && as<to_peer::Chat>(o)->sender_id == "2");
    const auto events = t.e.events();
    ASSERT_EQ(of_kind<event::ChatSender>(events).size(), 1u);
    const auto shown = of_kind<event::ChatMessage>(events);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message.text, "bonjour");
}

// A line its writer's session acknowledged while it was alone, whose copy naming the writer
// would pass what a chat message may carry: the other participant, who joined meanwhile, gets no
// copy, and the window shows the line.
TEST(Chat, AnAcknowledgedLineTooLongToRelayReachesOnlyTheWindow) {
    TwoControllers t;
    std::string text;
    for (int i = 0; i < 4083; ++i) text += "\xF0\x9F\x98\x80";
    text.append(13, 'a');
    const vexo::messages::ChatMsg m{"m1", text, 5, std::nullopt, std::nullopt};
    ASSERT_TRUE(vexo::messages::encode_chat(m));
    t.e.record(peer_record::ChatFromController{m, 2});
    for (auto& o : t.e.orders(1)) {
        if (auto* c = as<to_peer::Chat>(o)) {
            EXPECT_FALSE(std::holds_alternative<vexo::messages::ChatMsg>(c->message)) << "a copy went to the other one";
        }
    }
    const auto events = t.e.events();
    const auto shown = of_kind<event::ChatMessage>(events);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message.text, text);
}

TEST(Chat, LocalLinesGoToEveryParticipantOnlyWhenValid) {
    TwoControllers t;
    struct Case {
        std::string text;
        bool sent;
    };
    const Case cases[] = {
        {"salut", true},
        {"   ", false},
        {std::string(4096, 'a'), true},
        {std::string(4097, 'a'), false},
    };
    for (const auto& c : cases) {
        t.e.command(command::SendChat{c.text});
        for (ConnectionId id : {1, 2}) {
            int chats = 0;
            for (auto& o : t.e.orders(id))
                if (auto* m = as<to_peer::Chat>(o))
                    if (auto* msg = std::get_if<vexo::messages::ChatMsg>(&m->message); msg && msg->text == c.text)
                        ++chats;
            EXPECT_EQ(chats, c.sent ? 1 : 0) << c.text.size() << " to " << id;
        }
        EXPECT_EQ(of_kind<event::ChatMessage>(t.e.events()).size(), c.sent ? 1u : 0u);
    }
}

TEST(Chat, NonParticipantIsIgnored) {
    TwoControllers t;
    t.e.add_session(9);
    t.e.record(peer_record::ChatFromController{vexo::messages::ChatMsg{"x", "hé", 1, {}, {}}, 9});
    EXPECT_TRUE(t.e.events().empty());
    EXPECT_TRUE(t.e.orders(1).empty());
}

TEST(LocalActivity, OneNoticeForAPauseThatIsExtended) {
    TwoControllers t;
    t.e.command(command::LocalActivity{});
    t.e.command(command::LocalActivity{});
    for (ConnectionId id : {1, 2}) {
        auto notices = t.participants_messages<pm::InputSuspended>(id);
        ASSERT_EQ(notices.size(), 1u) << id;
        EXPECT_TRUE(notices[0].on);
    }
    EXPECT_TRUE(t.e.state().context->links.control_view->get().pause_end);
    t.e.clock().advance(4s);
    on_tick(t.e.state(), 1, t.e.now());
    auto ended = t.participants_messages<pm::InputSuspended>(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended[0].on);
    EXPECT_FALSE(t.e.state().context->links.control_view->get().pause_end);
}

}  // namespace
}  // namespace zanur
