// The engine's attach decisions with the local user's consent: nothing is accepted before the
// person at the computer answers (and not inside the security delay), refusals and busy
// answers, further controllers joining, the same controller reconnecting, resumes and ends.
#include <gtest/gtest.h>

#include "host/engine/attach.hpp"
#include "host/engine/engine_state_fixture.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using namespace host::engine;
using namespace host::context;
using namespace host::core;
using test::as;
using test::EngineUnderTest;
using host::core::peer_record::EndOrigin;
using test::of_kind;

using test::AttachTold;
constexpr AttachTold accepted = AttachTold::Accepted, busy = AttachTold::Busy, denied = AttachTold::Denied,
                     abandoned = AttachTold::Abandoned;

access::PermissionSet only(access::Permission p) {
    access::PermissionSet s;
    s.insert(p);
    return s;
}

TEST(Consent, RequestWaitsForTheLocalUserAndAnEarlyAcceptIsRefused) {
    EngineUnderTest e;
    auto first = e.attach(1, "Tech");
    EXPECT_EQ(first.state(), std::nullopt) << "nothing may be accepted before the local user answers";
    const auto asked = of_kind<event::AccessRequest>(e.events());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].request.name, "Tech");
    EXPECT_EQ(asked[0].request.key, "1111111111111111");
    EXPECT_EQ(asked[0].request.delay, 5s);
    EXPECT_TRUE(e.state().context->links.access_view.get().request_pending);

    e.clock().advance(1s);
    e.command(command::AcceptViewOnly{access::PermissionSet::all()});
    const auto early = of_kind<event::AcceptTooEarly>(e.events());
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].remaining, 4s);
    EXPECT_EQ(first.state(), std::nullopt);
    EXPECT_TRUE(e.state().attach.accept_with_control) << "a refused accept leaves the last choice alone";

    e.clock().advance(4s);
    e.command(command::Accept{only(access::Permission::Clipboard)});
    EXPECT_EQ(first.state(), accepted);
    EXPECT_EQ(e.state().access->phase, access::AccessPhase::Active);
    EXPECT_EQ(e.state().context->links.access_view.get().permissions, only(access::Permission::Clipboard));

    e.active(1, "Tech");
    const auto events = e.events();
    ASSERT_EQ(of_kind<event::SessionStarted>(events).size(), 1u);
    const auto roster = of_kind<event::RosterChanged>(events);
    ASSERT_EQ(roster.size(), 1u);
    EXPECT_EQ(roster[0].controller, "1");
}

TEST(Consent, ViewOnlyAcceptLeavesNobodyInControl) {
    EngineUnderTest e;
    e.start_session(1, "Tech", false);
    EXPECT_FALSE(e.state().participants.controller);
    EXPECT_TRUE(participants::contains(e.state().participants, "1"));
}

TEST(Consent, RefusalAnswersTheSessionAndFreesTheHost) {
    EngineUnderTest e;
    auto first = e.attach(1, "Tech");
    e.command(command::Refuse{});
    EXPECT_EQ(first.state(), denied);
    EXPECT_EQ(e.state().access->phase, access::AccessPhase::Idle);
    e.ended(1, SessionEndReason::ProtocolOrIo, EndOrigin::BeforeActive);
    // The next request is asked again, never let in on the strength of the refused one.
    auto second = e.attach(2, "Other", 0x22);
    EXPECT_EQ(second.state(), std::nullopt);
    EXPECT_EQ(of_kind<event::AccessRequest>(e.events()).size(), 2u);
}

TEST(Consent, SecondRequestWhileOneIsPendingIsBusy) {
    EngineUnderTest e;
    auto first = e.attach(1, "Tech");
    auto second = e.attach(2, "Other", 0x22);
    EXPECT_EQ(second.state(), busy);
    EXPECT_EQ(first.state(), std::nullopt);
}

TEST(Consent, StopWhilePendingGivesTheRequestUpAndShowsNoRecap) {
    EngineUnderTest e;
    auto first = e.attach(1, "Tech");
    (void)e.events();
    e.command(command::StopSession{});
    EXPECT_EQ(first.state(), abandoned);
    const auto orders = e.orders(1);
    ASSERT_EQ(orders.size(), 1u);
    ASSERT_TRUE(as<to_peer::Stop>(orders[0]));
    EXPECT_EQ(as<to_peer::Stop>(orders[0])->reason, SessionEndReason::StoppedOnHost);
    const auto ended = of_kind<event::SessionEnded>(e.events());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended[0].show_recap);
    EXPECT_EQ(ended[0].reason, SessionEndReason::StoppedOnHost);
}

TEST(Consent, StopOfAnActiveSessionStopsEverySessionWithItsReason) {
    EngineUnderTest e;
    e.start_session(1, "Tech");
    auto joiner = e.attach(2, "Second", 0x22);
    e.command(command::AnswerJoin{JoinDecision::View});
    e.active(2, "Second");
    (void)e.orders(1);
    (void)e.orders(2);
    (void)e.events();
    e.command(command::StopSession{});
    for (ConnectionId id : {1, 2}) {
        bool stopped = false;
        for (auto& o : e.orders(id))
            if (auto* s = as<to_peer::Stop>(o)) stopped = s->goodbye == GoodbyeCode::StoppedOnHost && s->reason == SessionEndReason::StoppedOnHost;
        EXPECT_TRUE(stopped) << id;
    }
    const auto ended = of_kind<event::SessionEnded>(e.events());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].show_recap);
    EXPECT_EQ(ended[0].reason, SessionEndReason::StoppedOnHost);
    EXPECT_TRUE(e.state().participants.members.empty());
}

TEST(Consent, WithoutApprovalTheRequestIsAcceptedAtOnceAndTheUserIsTold) {
    auto config = EngineUnderTest::approval_config();
    config.access.require_approval = false;
    EngineUnderTest e(config);
    auto first = e.attach(1, "Tech");
    EXPECT_EQ(first.state(), accepted);
    e.active(1, "Tech");
    EXPECT_EQ(of_kind<event::SessionStarted>(e.events()).size(), 1u);
}

TEST(Consent, TemporaryCodeAlwaysAsksTheUser) {
    auto config = EngineUnderTest::approval_config();
    config.access.require_approval = false;
    EngineUnderTest e(config);
    e.add_session(1);
    test::AttachProbe probe;
    auto r = e.request(1, "Tech", 0x11, &probe);
    r.temporary_code = true;
    e.record(peer_record::Attach{std::move(r)});
    EXPECT_EQ(probe.state(), std::nullopt);
    const auto asked = of_kind<event::AccessRequest>(e.events());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].request.temporary_code);
}

TEST(Joining, WhenThePersonIsAskedForSessionsAJoinIsAskedToo) {
    EngineUnderTest e;  // requireApproval on
    e.start_session(1, "Tech");
    (void)e.events();
    auto joiner = e.attach(2, "Second", 0x22);
    EXPECT_EQ(joiner.state(), std::nullopt) << "nobody joins before the person at the computer answers";
    auto shown = of_kind<event::JoinRequest>(e.events());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.name, "Second");
    EXPECT_EQ(shown[0].request.label, "10.0.0.2");

    e.command(command::AnswerJoin{JoinDecision::View});
    EXPECT_EQ(joiner.state(), accepted);
    e.active(2, "Second");
    EXPECT_EQ(e.state().participants.controller, "1") << "a viewer's answer leaves control where it was";
    const auto roster = of_kind<event::RosterChanged>(e.events());
    ASSERT_FALSE(roster.empty());
    EXPECT_EQ(roster.back().participants.size(), 2u);

    // A refused joiner never gets in.
    auto third = e.attach(3, "Third", 0x33);
    e.command(command::RefuseJoin{});
    EXPECT_EQ(third.state(), denied);
}

TEST(Joining, FurtherControllerJoinsAsViewerAndTheUserSeesWhoWatches) {
    auto config = EngineUnderTest::approval_config();
    config.access.require_approval = false;  // the window's default: joiners are not asked for
    EngineUnderTest e(config);
    e.start_session(1, "Tech");
    (void)e.events();
    auto joiner = e.attach(2, "Second", 0x22);
    EXPECT_EQ(joiner.state(), accepted);
    e.active(2, "Second");

    const auto roster = of_kind<event::RosterChanged>(e.events());
    ASSERT_EQ(roster.size(), 1u);
    ASSERT_EQ(roster[0].participants.size(), 2u);
    EXPECT_EQ(roster[0].participants[1].name, "Second");
    EXPECT_FALSE(roster[0].participants[1].is_controller);
    EXPECT_EQ(roster[0].controller, "1");

    // The controller hears of the joiner; the joiner gets its own roster view.
    bool told = false;
    for (auto& o : e.orders(1))
        if (auto* p = as<to_peer::Participants>(o))
            if (auto* n = std::get_if<vexo::messages::participants::Notice>(&p->message))
                told = n->kind == vexo::messages::NoticeKind::Joined && n->id == "2" && n->name == "Second";
    EXPECT_TRUE(told);
    bool view = false;
    for (auto& o : e.orders(2))
        if (auto* p = as<to_peer::Participants>(o))
            if (auto* r = std::get_if<vexo::messages::participants::Roster>(&p->message))
                view = r->you == "2" && r->role == vexo::messages::ParticipantRole::Viewer && r->peers.size() == 2;
    EXPECT_TRUE(view);
}

TEST(Joining, RosterLimitAnswersBusy) {
    auto config = EngineUnderTest::approval_config();
    config.access.require_approval = false;
    config.participants->extra_limit = 1;
    EngineUnderTest e(config);
    e.start_session(1, "Tech");
    auto second = e.attach(2, "Second", 0x22);
    EXPECT_EQ(second.state(), accepted);
    auto third = e.attach(3, "Third", 0x33);
    EXPECT_EQ(third.state(), busy);
}

TEST(Joining, AskingModeQueuesJoinsForTheUser) {
    auto config = EngineUnderTest::approval_config();
    config.auto_admit = false;
    EngineUnderTest e(config);
    e.start_session(1, "Tech");
    (void)e.events();
    auto second = e.attach(2, "Second", 0x22);
    auto third = e.attach(3, "Third", 0x33);
    EXPECT_EQ(second.state(), std::nullopt);
    EXPECT_EQ(third.state(), std::nullopt);
    auto shown = of_kind<event::JoinRequest>(e.events());
    ASSERT_EQ(shown.size(), 1u) << "only the front request is shown";
    EXPECT_EQ(shown[0].request.name, "Second");

    // View and control: admitted, and the next request shows at once.
    e.command(command::AnswerJoin{JoinDecision::ViewAndControl});
    EXPECT_EQ(second.state(), accepted);
    auto events = e.events();
    EXPECT_EQ(of_kind<event::JoinRequestClosed>(events).size(), 1u);
    shown = of_kind<event::JoinRequest>(events);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.name, "Third");

    const int before = e.releases();
    e.active(2, "Second");
    EXPECT_EQ(e.state().participants.controller, "2") << "the local user handed control to the joiner";
    EXPECT_GT(e.releases(), before);

    e.command(command::RefuseJoin{});
    EXPECT_EQ(third.state(), denied);
    // Within the cool-down the same caller is refused without asking.
    e.ended(3, SessionEndReason::ProtocolOrIo, EndOrigin::BeforeActive);
    auto again = e.attach(4, "Third", 0x33);
    EXPECT_EQ(again.state(), busy);
}

TEST(Joining, SessionEndAnswersEveryQueuedJoinBusyInOrder) {
    auto config = EngineUnderTest::approval_config();
    config.auto_admit = false;
    config.participants->max_pending = 3;
    EngineUnderTest e(config);
    e.start_session(1, "Tech");
    std::vector<test::AttachProbe> joins;
    for (ConnectionId id : {2, 3}) joins.push_back(e.attach(id, "J", static_cast<std::uint8_t>(id)));
    (void)e.events();
    e.command(command::StopSession{});
    for (auto& j : joins) EXPECT_EQ(j.state(), busy);
    EXPECT_TRUE(of_kind<event::JoinRequestClosed>(e.events()).empty());
}

TEST(Joining, QueuedJoinerThatHangsUpClosesThePrompt) {
    auto config = EngineUnderTest::approval_config();
    config.auto_admit = false;
    EngineUnderTest e(config);
    e.start_session(1, "Tech");
    auto second = e.attach(2, "Second", 0x22);
    (void)e.events();
    e.ended(2, SessionEndReason::ConnectionLost, EndOrigin::BeforeActive);
    EXPECT_EQ(of_kind<event::JoinRequestClosed>(e.events()).size(), 1u);
    EXPECT_TRUE(e.state().attach.join_queue.empty());
    EXPECT_TRUE(e.state().participants.pending_joins.empty());
}

// Connection 1 of the controller "Tech" (device key 0x11), accepted by the local user past the
// security delay, with its session active.
void accept_tech(EngineUnderTest& e, test::AttachProbe& first) {
    e.add_session(1);
    e.record(peer_record::Attach{e.request(1, "Tech", 0x11, &first, true)});
    e.clock().advance(6s);
    e.command(command::Accept{access::PermissionSet::all()});
    e.active(1, "Tech");
}

TEST(Reconnect, SilentOldConnectionIsReplacedAfterTheThreshold) {
    EngineUnderTest e;
    test::AttachProbe first;
    accept_tech(e, first);
    ASSERT_EQ(first.state(), accepted);
    (void)e.orders(1);

    auto second = e.attach(2, "Tech", 0x11, true);
    EXPECT_EQ(second.state(), std::nullopt) << "parked while the old connection may still be alive";
    ASSERT_EQ(e.state().attach.parked.size(), 1u);
    // The recheck timer posts while a request is parked; the old connection, not heard from
    // since it started, gives way once its silence reaches the threshold (300 ms).
    const auto recheck = [&] {
        auto r = e.posted_record(2s);
        ASSERT_TRUE(r);
        ASSERT_TRUE(std::holds_alternative<peer_record::AttachRecheck>(*r));
        e.record(std::move(*r));
    };
    e.pass(299ms);
    recheck();
    EXPECT_EQ(second.state(), std::nullopt) << "silent for less than the threshold";
    ASSERT_EQ(e.state().attach.parked.size(), 1u);
    e.pass(1ms);
    recheck();
    EXPECT_EQ(second.state(), accepted) << "the resumed controller comes back without a new prompt";
    bool replaced = false;
    for (auto& o : e.orders(1))
        if (auto* s = as<to_peer::Stop>(o)) replaced = s->goodbye == GoodbyeCode::GivesWay && s->reason == SessionEndReason::Replaced;
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(e.state().attach.parked.empty());
}

TEST(Reconnect, OldConnectionStillHeardFromGetsAParallelOne) {
    EngineUnderTest e;
    test::AttachProbe first;
    accept_tech(e, first);
    (void)e.orders(1);

    auto second = e.attach(2, "Tech", 0x11, true);
    ASSERT_EQ(second.state(), std::nullopt);
    e.pass(5ms);
    e.touch(1);
    auto r = e.posted_record(2s);
    ASSERT_TRUE(r);
    e.record(std::move(*r));
    EXPECT_EQ(second.state(), accepted);
    for (auto& o : e.orders(1)) EXPECT_FALSE(as<to_peer::Stop>(o)) << "the live session stays";
    EXPECT_EQ(e.state().access->phase, access::AccessPhase::Active);
}

TEST(Reconnect, ParkedRequestWhoseSessionWentIsDropped) {
    EngineUnderTest e;
    test::AttachProbe first;
    accept_tech(e, first);
    {
        auto second = e.attach(2, "Tech", 0x11, true);
        ASSERT_EQ(e.state().attach.parked.size(), 1u);
    }
    auto r = e.posted_record(2s);
    ASSERT_TRUE(r);
    e.record(std::move(*r));
    EXPECT_TRUE(e.state().attach.parked.empty());
}

struct ResumeFixture {
    EngineUnderTest e;
    Key32 key{};
    std::uint64_t generation = 0;

    ResumeFixture() {
        key.fill(0x11);
        e.add_session(1);
        test::AttachProbe first;
        e.record(peer_record::Attach{e.request(1, "Tech", 0x11, &first, true)});
        e.clock().advance(6s);
        e.command(command::Accept{only(access::Permission::Files)});
        InsertRequest q;
        q.key_text = "tech";
        q.key = key;
        q.connection = 1;
        generation = e.state().context->tables.registry.with(
            [&](ControllerRegistry& r) { return r.insert(std::move(q), std::chrono::steady_clock::now()); });
        e.active(1, "Tech");
        (void)e.events();
    }

    test::AttachProbe resume(ConnectionId id, std::uint64_t gen) {
        e.add_session(id);
        test::AttachProbe probe;
        e.record(peer_record::Resume{key, gen, e.request(id, "Tech", 0x11, &probe, true)});
        return probe;
    }
};

TEST(Resume, CutSessionComesBackWithItsPermissionsWithoutAPrompt) {
    ResumeFixture f;
    f.e.ended(1, SessionEndReason::ConnectionLost, EndOrigin::ActiveEnded);
    EXPECT_EQ(f.e.state().access->phase, access::AccessPhase::Ended);
    auto events = f.e.events();
    EXPECT_EQ(of_kind<event::ResumableSessions>(events).back().entries.size(), 1u);

    auto stale = f.resume(2, f.generation + 1);
    EXPECT_EQ(stale.state(), denied);
    auto back = f.resume(3, f.generation);
    EXPECT_EQ(back.state(), accepted);
    EXPECT_EQ(f.e.state().context->links.access_view.get().permissions, only(access::Permission::Files));
    EXPECT_TRUE(of_kind<event::AccessRequest>(f.e.events()).empty());
}

// Only the cut controller's own device key and generation take the session back unasked: a new
// connection with the same caller key (for a peer without a device key, its address) is asked
// like any request, whether or not it has a device label.
TEST(Resume, ANewConnectionWithTheCutSessionsCallerKeyIsAsked) {
    for (bool device : {false, true}) {
        ResumeFixture f;
        f.e.ended(1, SessionEndReason::ConnectionLost, EndOrigin::ActiveEnded);
        (void)f.e.events();
        f.e.add_session(2);
        test::AttachProbe again;
        f.e.record(peer_record::Attach{f.e.request(2, "Tech", 0x11, &again, device)});
        EXPECT_FALSE(again.state()) << "waits for the person's answer, device " << device;
        EXPECT_EQ(f.e.state().access->phase, access::AccessPhase::Pending);
        EXPECT_EQ(of_kind<event::AccessRequest>(f.e.events()).size(), 1u);
        EXPECT_TRUE(f.e.state().context->links.access_view.get().request_pending);
    }
}

TEST(Resume, EndsThatCloseTheSessionLeaveNothingToResume) {
    for (auto reason : {SessionEndReason::ClosedByController, SessionEndReason::StoppedOnHost}) {
        ResumeFixture f;
        f.e.ended(1, reason, EndOrigin::ActiveEnded);
        auto back = f.resume(2, f.generation);
        EXPECT_EQ(back.state(), denied) << static_cast<int>(reason);
    }
}

TEST(Resume, BesideALiveConnectionEvictsItWithoutAJoinNotice) {
    ResumeFixture f;
    auto back = f.resume(2, f.generation);
    EXPECT_EQ(back.state(), accepted);
    bool replaced = false;
    for (auto& o : f.e.orders(1)) replaced = replaced || as<to_peer::Replaced>(o);
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(f.e.state().attach.evicted_old.at(2));
    f.e.active(2, "Tech");
    EXPECT_EQ(f.e.state().participants.controller, "2") << "the evicted connection held control";
    for (auto& o : f.e.orders(2)) {
        if (auto* p = as<to_peer::Participants>(o)) {
            EXPECT_FALSE(std::holds_alternative<vexo::messages::participants::Notice>(p->message));
        }
    }
    // The evicted connection's end keeps the session going.
    f.e.ended(1, SessionEndReason::Replaced, EndOrigin::ActiveEnded);
    EXPECT_EQ(f.e.state().access->phase, access::AccessPhase::Active);
}

TEST(ConnectionEnd, SecondEndRecordChangesNothing) {
    EngineUnderTest e;
    e.start_session(1, "Tech");
    e.ended(1, SessionEndReason::ClosedByController, EndOrigin::ActiveEnded);
    EXPECT_EQ(of_kind<event::SessionEnded>(e.events()).size(), 1u);
    e.ended(1, SessionEndReason::ProtocolOrIo, EndOrigin::TaskReturned);
    EXPECT_TRUE(e.events().empty());
}

TEST(ConnectionEnd, PendingRequestThatHangsUpEndsTheRequest) {
    EngineUnderTest e;
    auto first = e.attach(1, "Tech");
    e.ended(1, SessionEndReason::ConnectionLost, EndOrigin::BeforeActive);
    EXPECT_EQ(first.state(), abandoned);
    EXPECT_NE(e.state().access->phase, access::AccessPhase::Pending);
    // Whatever the access state shows now, the next request is asked for.
    auto second = e.attach(2, "Other", 0x22);
    EXPECT_EQ(second.state(), std::nullopt);
}

}  // namespace
}  // namespace zanur
