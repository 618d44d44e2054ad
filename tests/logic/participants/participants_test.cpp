#include "logic/participants/participants.hpp"

#include <gtest/gtest.h>

#include "logic/fakes.hpp"

namespace zanur::participants {
namespace {

using testing::ManualClock;

struct Roster {
    explicit Roster(ParticipantsConfig cfg = {}) : clock(std::make_shared<ManualClock>(1'000)), p(cfg, clock) {}
    // Admits `id` at the current time through a join request.
    std::optional<Participant> join(const std::string& id, bool wants_control = false) {
        return admit(p, id, id, "name " + id, wants_control);
    }
    std::shared_ptr<ManualClock> clock;
    Participants p;
};

void expect_invariants(const Participants& p) {
    for (const auto& [id, m] : p.members)
        EXPECT_EQ(m.role, p.controller == id ? Role::Controller : Role::Viewer) << id;
    if (p.controller) {
        EXPECT_TRUE(p.members.contains(*p.controller));
    }
}

TEST(Participants, ExtraLimitBoundsTheRoster) {
    ParticipantsConfig none;
    none.extra_limit = 0;
    Roster r(none);
    ASSERT_TRUE(r.join("a"));
    EXPECT_EQ(request_join_checked(r.p, "b", "B"), join_full);
    EXPECT_TRUE(r.p.pending_joins.empty());
    EXPECT_FALSE(r.join("b"));

    Roster d;
    for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(d.join(id)) << id;
    EXPECT_FALSE(d.join("e"));
    EXPECT_EQ(d.p.members.size(), 4u);
    EXPECT_FALSE(d.join("a")) << "already a member";
}

TEST(Participants, PendingJoinLimits) {
    ParticipantsConfig cfg;
    cfg.extra_limit = 2;
    Roster r(cfg);
    EXPECT_EQ(request_join_checked(r.p, "a", "A"), join_queued);
    EXPECT_EQ(request_join_checked(r.p, "a", "A"), join_full) << "already pending";
    EXPECT_EQ(request_join_checked(r.p, "b", "B"), join_queued);
    EXPECT_EQ(request_join_checked(r.p, "c", "C"), join_full) << "passes the first test, max_pending refuses";
    ASSERT_TRUE(admit(r.p, "a", "a", "A", false));
    EXPECT_EQ(r.p.pending_joins.size(), 1u);
    EXPECT_EQ(request_join(r.p, "c", "C"), join_queued);
    EXPECT_EQ(request_join_checked(r.p, "d", "D"), join_full) << "one member and two pending is more than 2";
}

TEST(Participants, RefusedTechnicianWaitsTheCooldown) {
    Roster r;
    ASSERT_EQ(request_join(r.p, "a", "A"), join_queued);
    refuse_join(r.p, "a");
    EXPECT_TRUE(r.p.pending_joins.empty());
    r.clock->advance(59'999);
    EXPECT_EQ(request_join(r.p, "a", "A"), join_cooling_down);
    r.clock->advance(1);
    EXPECT_EQ(request_join(r.p, "a", "A"), join_queued);
    drop_pending(r.p, "a");
    EXPECT_TRUE(r.p.pending_joins.empty());
}

TEST(Participants, AdmissionRoles) {
    Roster r;
    auto a = r.join("a");
    EXPECT_EQ(a->role, Role::Viewer) << "no wish for control: control stays with the local user";
    EXPECT_FALSE(r.p.controller);
    auto b = r.join("b", true);
    EXPECT_EQ(b->role, Role::Controller);
    EXPECT_EQ(r.p.controller, "b");
    auto c = r.join("c", true);
    EXPECT_EQ(c->role, Role::Viewer);
    EXPECT_EQ(c->seq, 2u);
    expect_invariants(r.p);
}

TEST(Participants, ControllerLeavingHandsOverToTheEarliestViewer) {
    Roster r;
    r.join("ctl", true);
    r.clock->advance(10);
    r.join("late");
    r.clock->advance(-5);  // same joined_at for the next two: seq decides
    r.join("x");
    r.join("y");
    EXPECT_EQ(remove_and_hand_over(r.p, "ctl"), "x");
    EXPECT_EQ(r.p.controller, "x");
    expect_invariants(r.p);

    Roster alone;
    alone.join("ctl", true);
    EXPECT_EQ(remove_and_hand_over(alone.p, "ctl"), std::nullopt);
    EXPECT_FALSE(alone.p.controller);
    EXPECT_EQ(remove_and_hand_over(alone.p, "ghost"), std::nullopt);
}

TEST(Participants, RemoveGivesControlBackToTheLocalUser) {
    Roster r;
    r.join("ctl", true);
    r.join("v");
    EXPECT_TRUE(remove(r.p, "ctl"));
    EXPECT_FALSE(r.p.controller);
    EXPECT_FALSE(remove(r.p, "ctl"));
    expect_invariants(r.p);
}

TEST(Participants, HandOverFromKeepsTheFormerControllerAsViewer) {
    Roster r;
    r.join("ctl", true);
    r.join("v");
    EXPECT_EQ(hand_over_from(r.p, "v"), std::nullopt);
    EXPECT_EQ(hand_over_from(r.p, "ctl"), "v");
    EXPECT_EQ(r.p.members.at("ctl").role, Role::Viewer);
    expect_invariants(r.p);
}

TEST(Participants, ControlRequestsAndTheirCooldown) {
    Roster r;
    r.join("ctl", true);
    r.join("v");
    r.join("w");
    EXPECT_EQ(request_control(r.p, "ctl"), control_refused) << "not a viewer";
    EXPECT_EQ(request_control(r.p, "nobody"), control_refused);
    EXPECT_EQ(request_control(r.p, "v"), control_queued_with_controller);
    EXPECT_EQ(request_control(r.p, "v"), control_refused) << "already pending";
    EXPECT_FALSE(withdraw_control_request(r.p, "w", "v")) << "a viewer cannot withdraw";
    EXPECT_TRUE(withdraw_control_request(r.p, "ctl", "v"));
    EXPECT_FALSE(withdraw_control_request(r.p, "host", "v"));
    r.clock->advance(9'999);
    EXPECT_EQ(request_control(r.p, "v"), control_refused) << "within 10 s, even after withdrawal";
    r.clock->advance(1);
    EXPECT_EQ(request_control(r.p, "v"), control_queued_with_controller);
    EXPECT_EQ(request_control(r.p, "w"), control_queued_with_controller);

    EXPECT_FALSE(grant_control(r.p, "host", "ctl")) << "already holds control";
    EXPECT_EQ(r.p.control_requests.size(), 2u);
    EXPECT_TRUE(grant_control(r.p, "host", "w"));
    EXPECT_TRUE(r.p.control_requests.empty()) << "a change of controller drops every request";
    expect_invariants(r.p);

    EXPECT_TRUE(reclaim_control(r.p));
    EXPECT_FALSE(reclaim_control(r.p));
    r.clock->advance(10'000);
    EXPECT_EQ(request_control(r.p, "v"), control_queued_no_controller);
    expect_invariants(r.p);
}

TEST(Participants, KickRules) {
    Roster r;
    r.join("ctl", true);
    r.join("v");
    r.join("w");
    EXPECT_FALSE(kick(r.p, "ctl", "ctl")) << "the controller cannot kick itself";
    EXPECT_FALSE(kick(r.p, "v", "w")) << "a viewer cannot kick";
    EXPECT_FALSE(kick(r.p, "host", "ghost"));
    EXPECT_TRUE(kick(r.p, "ctl", "w"));
    EXPECT_TRUE(kick(r.p, "host", "ctl"));
    EXPECT_EQ(r.p.controller, "v");
    expect_invariants(r.p);
}

TEST(Participants, NoTechnicianCanJoinUnderTheLocalUsersActorName) {
    Roster r;
    EXPECT_EQ(request_join(r.p, "host", "spoof"), join_full);
    EXPECT_FALSE(admit(r.p, "host", "host", "spoof", true));
    EXPECT_FALSE(r.p.controller);
}

TEST(Participants, ViewsClearAndDeadline) {
    Roster r;
    r.join("b");
    r.join("a", true);
    auto list = sorted_list(r.p);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "b");
    auto view = snapshot_for(r.p, "a");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->self_role, Role::Controller);
    EXPECT_EQ(view->controller, "a");
    EXPECT_EQ(view->participants.size(), 2u);
    EXPECT_EQ(view->participants[1], (ParticipantView{"a", "name a", 1'000, Role::Controller}));
    EXPECT_FALSE(snapshot_for(r.p, "zz"));
    EXPECT_TRUE(contains(r.p, "a"));
    EXPECT_EQ(get(r.p, "b")->name, "name b");

    refuse_join(r.p, "x");
    (void)request_control(r.p, "b");
    r.p.deadline = 5;
    clear(r.p);
    EXPECT_TRUE(r.p.members.empty());
    EXPECT_FALSE(r.p.controller);
    EXPECT_TRUE(r.p.control_requests.empty());
    EXPECT_EQ(r.p.refusals.size(), 1u);
    EXPECT_EQ(r.p.control_request_times.size(), 1u);
    EXPECT_EQ(r.p.next_seq, 2u);
    EXPECT_EQ(r.p.deadline, 5);

    EXPECT_FALSE(deadline_pending(r.p));
    arm_deadline(r.p);
    r.clock->advance(2'999);
    EXPECT_TRUE(deadline_pending(r.p));
    r.clock->advance(1);
    EXPECT_FALSE(deadline_pending(r.p));
}

}  // namespace
}  // namespace zanur::participants
