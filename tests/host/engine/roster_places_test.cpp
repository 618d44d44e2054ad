// The roster's places are decided when the engine answers an attach: every session told it is
// in finds its place when it becomes active, in whatever order the sessions start; a caller that
// finds every place taken or promised hears busy in its answer; a promise ends with its session,
// whichever way the engine hears of that end.
#include <gtest/gtest.h>

#include <vector>

#include "host/engine/attach.hpp"
#include "host/engine/engine_state_fixture.hpp"
#include "host/engine/roster.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using namespace host::core;
using host::context::EngineConfig;
using host::core::peer_record::EndOrigin;
using test::AttachTold;
using test::EngineUnderTest;

// A caller in a race for the roster's places and the answer it must get.
struct Racer {
    ConnectionId id = 0;
    test::AttachProbe probe;
    AttachTold expected = AttachTold::Accepted;
};

struct PlacesCase {
    const char* what;
    void (*configure)(EngineConfig&);
    // Brings the engine to the race and makes the callers' requests, in order.
    void (*race)(EngineUnderTest&, std::vector<Racer>&);
};

void PrintTo(const PlacesCase& c, std::ostream* out) { *out << c.what; }

void asks_for_joins(EngineConfig& c) { c.participants->extra_limit = 1; }

void lets_joiners_in_unasked(EngineConfig& c) {
    c.access.require_approval = false;
    c.participants->extra_limit = 1;
}

void holds_one_place(EngineConfig& c) {
    c.access.require_approval = false;
    c.participants->extra_limit = 0;
}

// The person lets two joiners in, one after the other, while one place is left.
void person_lets_two_in(EngineUnderTest& e, std::vector<Racer>& racers) {
    e.start_session(1, "Tech");
    racers.push_back({2, e.attach(2, "Second", 0x22), AttachTold::Accepted});
    racers.push_back({3, e.attach(3, "Third", 0x33), AttachTold::Busy});
    e.command(command::AnswerJoin{JoinDecision::View});
    e.command(command::AnswerJoin{JoinDecision::View});
}

// A joiner comes while the accepted first controller's session has not started yet.
void joiner_before_the_first_starts(EngineUnderTest& e, std::vector<Racer>& racers) {
    racers.push_back({1, e.attach(1, "Tech"), AttachTold::Accepted});
    racers.push_back({2, e.attach(2, "Second", 0x22), AttachTold::Busy});
}

// A cut joiner resumes while the last place is promised to a new joiner.
void resume_after_a_promise(EngineUnderTest& e, std::vector<Racer>& racers) {
    e.start_session(1, "Tech");
    (void)e.attach(2, "Second", 0x22, true);
    host::context::InsertRequest q;
    q.key_text = "second";
    q.key.fill(0x22);
    q.connection = 2;
    const auto generation = e.state().context->tables.registry.with(
        [&](host::context::ControllerRegistry& r) { return r.insert(std::move(q), std::chrono::steady_clock::now()); });
    e.active(2, "Second");
    e.ended(2, SessionEndReason::ConnectionLost, EndOrigin::ActiveEnded);
    ASSERT_EQ(e.state().participants.members.size(), 1u);

    racers.push_back({3, e.attach(3, "Third", 0x33), AttachTold::Accepted});
    Key32 key{};
    key.fill(0x22);
    e.add_session(4);
    Racer resumed{4, {}, AttachTold::Busy};
    e.record(peer_record::Resume{key, generation, e.request(4, "Second", 0x22, &resumed.probe, true)});
    racers.push_back(std::move(resumed));
}

class RosterPlaces : public ::testing::TestWithParam<PlacesCase> {};

TEST_P(RosterPlaces, EveryCallerToldItIsInFindsItsPlace) {
    auto config = EngineUnderTest::approval_config();
    GetParam().configure(config);
    EngineUnderTest e(config);
    std::vector<Racer> racers;
    GetParam().race(e, racers);
    ASSERT_FALSE(HasFatalFailure());

    // The sessions told they are in start last first: the order in which they reach the engine
    // is theirs, never the order of the answers.
    for (auto it = racers.rbegin(); it != racers.rend(); ++it)
        if (it->probe.state() == AttachTold::Accepted) e.active(it->id, "Racer");
    for (auto& r : racers) {
        SCOPED_TRACE("connection " + std::to_string(r.id));
        EXPECT_EQ(r.probe.state(), r.expected);
        if (r.probe.state() != AttachTold::Accepted) continue;
        EXPECT_TRUE(host::engine::is_participant(e.state(), r.id)) << "told it was in, then left out";
        for (const auto& o : e.orders(r.id)) EXPECT_FALSE(test::as<to_peer::Stop>(o)) << "told it was in, then stopped";
    }
    EXPECT_LE(e.state().participants.members.size(), e.state().participants.config.extra_limit + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Race, RosterPlaces,
    ::testing::Values(PlacesCase{"the person lets two joiners in for the last place", asks_for_joins, person_lets_two_in},
                      PlacesCase{"a joiner comes before the first controller's session starts", holds_one_place,
                                 joiner_before_the_first_starts},
                      PlacesCase{"a cut joiner resumes while the last place is promised", lets_joiners_in_unasked,
                                 resume_after_a_promise}),
    [](const ::testing::TestParamInfo<PlacesCase>& info) { return "Case" + std::to_string(info.index); });

// How the engine hears that a session told it is in ended before it became active: from the
// session itself, or only from its task's last word (an exception on the way, or a way out that
// reports nothing).
struct EarlyEnd {
    const char* what;
    EndOrigin origin;
};
const EarlyEnd early_ends[] = {{"reported by the session", EndOrigin::BeforeActive},
                               {"only the task's return", EndOrigin::TaskReturned}};

// How a joiner is let in: at once, or once the person says yes.
struct LetIn {
    const char* what;
    void (*configure)(EngineConfig&);
    test::AttachProbe (*join)(EngineUnderTest&, ConnectionId, const char* name, std::uint8_t caller);
};
const LetIn ways_in[] = {
    {"a joiner let in unasked", lets_joiners_in_unasked,
     [](EngineUnderTest& e, ConnectionId id, const char* name, std::uint8_t caller) { return e.attach(id, name, caller); }},
    {"a joiner the person lets in", asks_for_joins,
     [](EngineUnderTest& e, ConnectionId id, const char* name, std::uint8_t caller) {
         auto probe = e.attach(id, name, caller);
         e.command(command::AnswerJoin{JoinDecision::View});
         return probe;
     }},
};

// A promised place is given back when the session it was promised to ends before it starts,
// however the engine hears of that end: the roster does not stay full for a caller who never came.
TEST(RosterPlaces, APromiseEndsWithASessionThatNeverStarted) {
    for (const auto& way : ways_in) {
        for (const auto& end : early_ends) {
            SCOPED_TRACE(std::string(way.what) + ", " + end.what);
            auto config = EngineUnderTest::approval_config();
            way.configure(config);
            EngineUnderTest e(config);
            e.start_session(1, "Tech");
            auto second = way.join(e, 2, "Second", 0x22);
            ASSERT_EQ(second.state(), AttachTold::Accepted);
            auto third = e.attach(3, "Third", 0x33);
            EXPECT_EQ(third.state(), AttachTold::Busy) << "the last place is promised";

            e.ended(2, SessionEndReason::ProtocolOrIo, end.origin);
            auto fourth = way.join(e, 4, "Fourth", 0x44);
            EXPECT_EQ(fourth.state(), AttachTold::Accepted);
            e.active(4, "Fourth");
            EXPECT_TRUE(host::engine::is_participant(e.state(), 4));
        }
    }
}

// The first controller's session ends between its acceptance and its start: nobody is left in
// the session, so it ends, and the next caller is a new request for the person, not a joiner of
// a session that nobody is in.
TEST(RosterPlaces, AnAcceptedFirstControllerThatNeverStartsLeavesTheHostFree) {
    for (const auto& end : early_ends) {
        SCOPED_TRACE(end.what);
        EngineUnderTest e;
        auto first = e.attach(1, "Tech");
        e.clock().advance(6s);
        e.command(command::Accept{access::PermissionSet::all()});
        ASSERT_EQ(first.state(), AttachTold::Accepted);

        e.ended(1, SessionEndReason::ProtocolOrIo, end.origin);
        EXPECT_NE(e.state().access->phase, access::AccessPhase::Active);
        EXPECT_TRUE(e.state().attach.admitted.empty());
        (void)e.events();
        auto second = e.attach(2, "Other", 0x22);
        EXPECT_EQ(second.state(), std::nullopt) << "the person is asked";
        const auto events = e.events();
        EXPECT_EQ(test::of_kind<event::AccessRequest>(events).size(), 1u);
        EXPECT_TRUE(test::of_kind<event::JoinRequest>(events).empty());
    }
}

// An active session whose task returns without its own report (an exception in the active
// phase) leaves the roster as one that ended: its place is free, and the others hear it left.
TEST(RosterPlaces, AnActiveSessionThatEndsWithoutItsReportLeavesTheRoster) {
    auto config = EngineUnderTest::approval_config();
    lets_joiners_in_unasked(config);
    EngineUnderTest e(config);
    e.start_session(1, "Tech");
    ASSERT_EQ(e.attach(2, "Second", 0x22).state(), AttachTold::Accepted);
    e.active(2, "Second");
    (void)e.orders(1);

    e.ended(2, SessionEndReason::ProtocolOrIo, EndOrigin::TaskReturned);
    EXPECT_FALSE(host::engine::is_participant(e.state(), 2));
    bool told = false;
    for (const auto& o : e.orders(1))
        if (auto* p = test::as<to_peer::Participants>(o))
            if (auto* n = std::get_if<vexo::messages::participants::Notice>(&p->message))
                told = told || (n->kind == vexo::messages::NoticeKind::Left && n->id == "2");
    EXPECT_TRUE(told);
    EXPECT_EQ(e.attach(3, "Third", 0x33).state(), AttachTold::Accepted);
}

}  // namespace
}  // namespace zanur
