// The roster's places are decided when the engine answers an attach: every session told it is
// in finds its place when it becomes active, in whatever order the sessions start; a caller that
// finds every place taken or promised hears busy in its answer; a promise ends with its session.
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

// A promised place is given back when the session it was promised to ends before it starts: the
// roster does not stay full for a caller who never came.
TEST(RosterPlaces, APromiseEndsWithASessionThatNeverStarted) {
    auto config = EngineUnderTest::approval_config();
    lets_joiners_in_unasked(config);
    EngineUnderTest e(config);
    e.start_session(1, "Tech");
    auto second = e.attach(2, "Second", 0x22);
    ASSERT_EQ(second.state(), AttachTold::Accepted);
    auto third = e.attach(3, "Third", 0x33);
    EXPECT_EQ(third.state(), AttachTold::Busy) << "the last place is promised";
    e.ended(2, SessionEndReason::ConnectionLost, EndOrigin::BeforeActive);
    auto fourth = e.attach(4, "Fourth", 0x44);
    EXPECT_EQ(fourth.state(), AttachTold::Accepted);
    e.active(4, "Fourth");
    EXPECT_TRUE(host::engine::is_participant(e.state(), 4));
}

}  // namespace
}  // namespace zanur
