#include "logic/access/access_state.hpp"

#include <gtest/gtest.h>

#include "logic/fakes.hpp"

namespace zanur::access {
namespace {

using audit_log::AuditEventType;
using testing::ManualClock;
using testing::ScriptedRandom;
using testing::SeededRandom;

class TypeSink final : public audit_log::AuditSink {
public:
    explicit TypeSink(std::vector<audit_log::AuditEntry>* out) : out_(out) {}
    void write(const audit_log::AuditEntry& e) override { out_->push_back(e); }

private:
    std::vector<audit_log::AuditEntry>* out_;
};

AccessRequest request(std::string caller, std::vector<std::uint8_t> key) {
    return AccessRequest{std::move(caller), "label", std::move(key), std::nullopt, std::nullopt};
}

// Drives one access state with a manual clock and records its audit entries.
struct Harness {
    explicit Harness(AccessConfig cfg = default_limits(), std::uint64_t seed = 1) {
        clock = std::make_shared<ManualClock>(1'000'000);
        auto created = new_state(cfg, clock, std::make_unique<SeededRandom>(seed), std::make_unique<TypeSink>(&audit));
        EXPECT_TRUE(created.ok());
        state = std::move(created.value().state);
        first_effects = std::move(created.value().effects);
    }
    Effects on(AccessEvent e) { return handle_event(*state, std::move(e)); }
    std::vector<AuditEventType> audit_types() const {
        std::vector<AuditEventType> out;
        for (auto& e : audit) out.push_back(e.type);
        return out;
    }
    std::size_t count_password_changes(const Effects& fx) const {
        std::size_t n = 0;
        for (auto& f : fx) n += std::holds_alternative<PasswordChanged>(f);
        return n;
    }

    std::shared_ptr<ManualClock> clock;
    std::vector<audit_log::AuditEntry> audit;
    std::unique_ptr<AccessState> state;
    Effects first_effects;
};

const std::vector<std::uint8_t> key_a{0xAB, 0x01};
const std::vector<std::uint8_t> key_b{0x02};

TEST(AccessState, CreationDrawsCodeThenPassword) {
    Harness h;
    ASSERT_EQ(h.first_effects.size(), 2u);
    EXPECT_EQ(h.first_effects[0], AccessEffect(PasswordChanged{h.state->password}));
    EXPECT_EQ(h.first_effects[1], AccessEffect(SessionCodeChanged{h.state->session_code}));
    EXPECT_EQ(h.state->session_code.size(), 9u);
    EXPECT_EQ(h.state->password.size(), 8u);
    EXPECT_EQ(h.state->phase, AccessPhase::Idle);

    auto failing = std::make_unique<ScriptedRandom>();
    failing->fail_after = 0;
    auto r = new_state(default_limits(), h.clock, std::move(failing));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), password::PasswordError::RandomUnavailable);

    auto zeros = std::make_unique<ScriptedRandom>();  // a code of 100000000, then only weak passwords
    auto r2 = new_state(default_limits(), h.clock, std::move(zeros));
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error(), password::PasswordError::NoAcceptableCandidate);
}

TEST(AccessState, KeyTextIsLowercaseHex) { EXPECT_EQ(key_text({0xAB, 0x01, 0x00, 0xff}), "ab0100ff"); }

TEST(AccessState, OrdinaryRequestIsAcceptedAtOnceWithoutApproval) {
    Harness h;
    auto fx = h.on(IncomingRequest{request("alice", key_a)});
    EXPECT_EQ(fx, (Effects{Accepted{request("alice", key_a), access::PermissionSet::all()}}));
    EXPECT_EQ(h.audit_types(), (std::vector{AuditEventType::ConnectionRequested, AuditEventType::ConnectionAccepted}));
    EXPECT_EQ(h.audit[0].caller_id, "alice");
    EXPECT_EQ(h.state->phase, AccessPhase::Active);
    EXPECT_TRUE(h.state->chat.has_value());
}

TEST(AccessState, AskAlwaysAndRequireApprovalWaitForTheUser) {
    Harness h;
    EXPECT_TRUE(h.on(IncomingRequestAskAlways{request("a", key_a)}).empty());
    EXPECT_EQ(h.state->phase, AccessPhase::Pending);

    AccessConfig cfg;
    cfg.require_approval = true;
    Harness g(cfg);
    EXPECT_TRUE(g.on(IncomingRequest{request("a", key_a)}).empty());
    EXPECT_EQ(g.state->phase, AccessPhase::Pending);
}

TEST(AccessState, AcceptCountsOnlyAfterTheDelay) {
    Harness h;
    (void)h.on(IncomingRequestAskAlways{request("a", key_a)});
    access::PermissionSet files;
    files.insert(access::Permission::Files);
    h.clock->advance(4'900);
    EXPECT_FALSE(pending_delay_elapsed(*h.state));
    EXPECT_EQ(pending_delay_remaining(*h.state), Millis{100});
    EXPECT_TRUE(h.on(Accept{files}).empty());
    EXPECT_EQ(h.state->phase, AccessPhase::Pending);
    h.clock->advance(100);
    EXPECT_TRUE(pending_delay_elapsed(*h.state));
    EXPECT_EQ(pending_delay_remaining(*h.state), Millis{0});
    EXPECT_EQ(h.on(Accept{files}), (Effects{Accepted{request("a", key_a), files}}));
    EXPECT_EQ(h.state->permissions, files);
    EXPECT_EQ(pending_delay_remaining(*h.state), Millis{0});  // not pending any more
}

TEST(AccessState, RefuseReturnsToIdleAndKeepsThePassword) {
    Harness h;
    const std::string pw = h.state->password;
    (void)h.on(IncomingRequestAskAlways{request("a", key_a)});
    EXPECT_EQ(h.on(Refuse{}), Effects{Refused{request("a", key_a)}});
    EXPECT_EQ(h.state->phase, AccessPhase::Idle);
    EXPECT_FALSE(h.state->request.has_value());
    EXPECT_EQ(h.state->password, pw);
    EXPECT_EQ(h.audit_types().back(), AuditEventType::ConnectionRefused);
}

TEST(AccessState, FiveFailuresWhileIdleBlockTheKeyAndRenewThePassword) {
    Harness h;
    const std::string before = h.state->password;
    Effects all;
    for (int i = 0; i < 5; ++i)
        for (auto& f : h.on(FailedAttempt{key_a})) all.push_back(f);
    EXPECT_EQ(h.count_password_changes(all), 1u);
    EXPECT_NE(h.state->password, before);
    EXPECT_EQ(h.audit_types(), (std::vector{AuditEventType::CallerBlocked, AuditEventType::PasswordRegenerated}));
    EXPECT_EQ(h.audit[0].caller_id, "ab01");

    h.clock->advance(899'999);
    EXPECT_EQ(h.on(IncomingRequest{request("a", key_a)}), Effects{Refused{request("a", key_a)}});
    EXPECT_EQ(h.audit.size(), 2u) << "a refusal is not audited";
    EXPECT_TRUE(h.on(FailedAttempt{key_a}).empty()) << "a locked key counts no further failure";
    EXPECT_FALSE(h.state->lockout.consecutive_failures.contains("ab01"));
    h.clock->advance(1);
    EXPECT_TRUE(std::holds_alternative<Accepted>(h.on(IncomingRequest{request("a", key_a)}).at(0)));
}

TEST(AccessState, OthersFailuresNeitherRenewThePasswordNorBlockAnyone) {
    Harness h;
    const std::string before = h.state->password;
    // Four failures of one caller, then thirty callers failing once each in between.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(h.on(FailedAttempt{key_a}).empty());
    for (std::uint8_t k = 0; k < 30; ++k) EXPECT_TRUE(h.on(FailedAttempt{{0x10, k}}).empty());
    EXPECT_EQ(h.state->password, before);
    EXPECT_TRUE(h.audit.empty());
    EXPECT_FALSE(is_locked(*h.state, "ab01"));
    EXPECT_FALSE(is_locked(*h.state, "1000"));
    // The first caller's fifth failure is its own fifth: it earns the lock-out and the renewal.
    EXPECT_EQ(h.count_password_changes(h.on(FailedAttempt{key_a})), 1u);
    EXPECT_NE(h.state->password, before);
    EXPECT_TRUE(is_locked(*h.state, "ab01"));
}

TEST(AccessState, FailuresDuringASessionBlockButKeepThePassword) {
    Harness h;
    (void)h.on(IncomingRequest{request("a", key_a)});
    const std::string pw = h.state->password;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(h.on(FailedAttempt{key_b}).empty());
    EXPECT_EQ(h.state->password, pw);
    EXPECT_EQ(h.audit_types().back(), AuditEventType::CallerBlocked);
    EXPECT_TRUE(is_locked(*h.state, "02"));
}

// The resume window keeps the password; a new request with the cut session's caller key is asked
// like any other (that key is the peer's address when it has no device key): only a resume with
// the controller's device key and generation (AuthorizedRequest) skips the question.
TEST(AccessState, LostSessionKeepsAResumeWindowThatANewRequestDoesNotTake) {
    AccessConfig cfg;
    cfg.require_approval = true;
    Harness h(cfg);
    (void)h.on(IncomingRequestAskAlways{request("a", key_a)});
    h.clock->advance(5'000);
    access::PermissionSet granted;
    granted.insert(access::Permission::Clipboard);
    (void)h.on(Accept{granted});
    const std::string pw = h.state->password;

    h.clock->advance(60'000);
    EXPECT_EQ(h.on(ConnectionLost{}), (Effects{SessionEnded{}, InputSuspended{false}, Paused{false}}));
    EXPECT_EQ(h.state->phase, AccessPhase::Ended);
    EXPECT_EQ(h.state->last_session_duration, Millis{60'000});
    EXPECT_EQ(h.state->password, pw);
    (void)h.on(Dismiss{});

    h.clock->advance(179'999);
    EXPECT_TRUE(in_resume_window(*h.state, key_a));
    EXPECT_FALSE(in_resume_window(*h.state, key_b));
    EXPECT_TRUE(h.on(IncomingRequest{request("a", key_a)}).empty()) << "asks the user";
    EXPECT_EQ(h.state->phase, AccessPhase::Pending);
    EXPECT_FALSE(h.state->resume.has_value());
    h.clock->advance(5'000);
    (void)h.on(Accept{granted});

    // Lost again; this time the window runs out.
    (void)h.on(ConnectionLost{});
    (void)h.on(Dismiss{});
    h.clock->advance(180'000);
    EXPECT_FALSE(in_resume_window(*h.state, key_a));
    auto fx = h.on(Tick{});
    EXPECT_EQ(h.count_password_changes(fx), 1u);
    EXPECT_FALSE(h.state->resume.has_value());
    EXPECT_TRUE(h.on(IncomingRequest{request("a", key_a)}).empty()) << "asks the user like any request";
}

TEST(AccessState, AskAlwaysDropsAMatchingResumeEntry) {
    Harness h;
    (void)h.on(IncomingRequest{request("a", key_a)});
    (void)h.on(ConnectionLost{});
    (void)h.on(Dismiss{});
    EXPECT_TRUE(h.on(IncomingRequestAskAlways{request("a", key_a)}).empty());
    EXPECT_EQ(h.state->phase, AccessPhase::Pending);
    EXPECT_FALSE(h.state->resume.has_value());
}

TEST(AccessState, LostPendingRequestAndStopRenewThePassword) {
    Harness h;
    (void)h.on(IncomingRequestAskAlways{request("a", key_a)});
    auto fx = h.on(ConnectionLost{});
    EXPECT_EQ(h.count_password_changes(fx), 1u);
    EXPECT_FALSE(h.state->resume.has_value());

    (void)h.on(Dismiss{});
    (void)h.on(IncomingRequest{request("b", key_b)});
    fx = h.on(Stop{});
    ASSERT_EQ(fx.size(), 5u);
    EXPECT_EQ(fx[0], AccessEffect(StopRequested{}));
    EXPECT_EQ(fx[1], AccessEffect(SessionEnded{}));
    EXPECT_EQ(fx[2], AccessEffect(InputSuspended{false}));
    EXPECT_EQ(fx[3], AccessEffect(Paused{false}));
    EXPECT_TRUE(std::holds_alternative<PasswordChanged>(fx[4]));
    EXPECT_EQ(h.audit.back().type, AuditEventType::SessionStopped);
    EXPECT_EQ(h.audit.back().caller_id, "b");
    EXPECT_FALSE(h.state->chat.has_value());
}

TEST(AccessState, PermissionPauseAndControlDuringASession) {
    Harness h;
    (void)h.on(IncomingRequest{request("a", key_a)});
    EXPECT_EQ(h.on(SetPermission{true, access::Permission::Files}), Effects{PermissionsChanged{access::PermissionSet::all()}});
    EXPECT_EQ(h.audit.back().detail, "files=on");
    auto fx = h.on(SetPermission{false, access::Permission::Exec});
    auto without_exec = access::PermissionSet::all();
    without_exec.erase(access::Permission::Exec);
    EXPECT_EQ(fx, Effects{PermissionsChanged{without_exec}});
    EXPECT_EQ(h.audit.back().detail, "exec=off");
    EXPECT_EQ(h.audit.back().caller_id, "a");

    EXPECT_EQ(h.on(SetControlTakenBack{true}), Effects{InputSuspended{true}});
    EXPECT_EQ(h.on(TogglePause{}), (Effects{InputSuspended{true}, Paused{true}}));
    EXPECT_EQ(h.on(TogglePause{}), (Effects{InputSuspended{true}, Paused{false}}));
    EXPECT_EQ(h.on(SetControlTakenBack{false}), Effects{InputSuspended{false}});
}

TEST(AccessState, EventsOutsideTheirPhasesChangeNothing) {
    Harness h;
    const std::string pw = h.state->password;
    const AccessEvent idle_ignored[] = {SessionClosed{}, ConnectionLost{}, Accept{access::PermissionSet::all()}, Refuse{},
                                        SetPermission{true, access::Permission::Ai}, TogglePause{}, SetControlTakenBack{true},
                                        Stop{}, Dismiss{}};
    for (const auto& e : idle_ignored) {
        EXPECT_TRUE(h.on(e).empty()) << e.index();
        EXPECT_EQ(h.state->phase, AccessPhase::Idle);
    }
    (void)h.on(IncomingRequest{request("a", key_a)});
    EXPECT_TRUE(h.on(RegeneratePassword{}).empty());
    EXPECT_TRUE(h.on(Dismiss{}).empty());
    EXPECT_TRUE(h.on(Accept{access::PermissionSet{}}).empty());
    EXPECT_EQ(h.state->permissions, access::PermissionSet::all());
    EXPECT_EQ(h.state->password, pw);
    EXPECT_EQ(h.on(IncomingRequest{request("b", key_b)}), Effects{Refused{request("b", key_b)}});
}

TEST(AccessState, EndedRefusesUntilDismissed) {
    Harness h;
    (void)h.on(IncomingRequest{request("a", key_a)});
    (void)h.on(SessionClosed{});
    EXPECT_EQ(h.state->phase, AccessPhase::Ended);
    EXPECT_EQ(h.on(IncomingRequest{request("b", key_b)}), Effects{Refused{request("b", key_b)}});
    (void)h.on(Dismiss{});
    EXPECT_FALSE(h.state->request.has_value());
    EXPECT_TRUE(std::holds_alternative<Accepted>(h.on(IncomingRequest{request("b", key_b)}).at(0)));
}

TEST(AccessState, PasswordExpiresOnlyWhileIdle) {
    AccessConfig cfg;
    cfg.password_lifetime = Millis{300'000};
    Harness h(cfg);
    h.clock->advance(299'999);
    EXPECT_TRUE(h.on(Tick{}).empty());
    h.clock->advance(1);
    EXPECT_EQ(h.count_password_changes(h.on(Tick{})), 1u);
    EXPECT_EQ(h.audit_types(), std::vector{AuditEventType::PasswordRegenerated});

    (void)h.on(IncomingRequestAskAlways{request("a", key_a)});
    h.clock->advance(10'000'000);
    EXPECT_TRUE(h.on(Tick{}).empty());
    (void)h.on(Refuse{});
    EXPECT_EQ(h.count_password_changes(h.on(Tick{})), 1u);

    EXPECT_TRUE(h.on(SetPasswordLifetime{std::nullopt}).empty());
    h.clock->advance(10'000'000);
    EXPECT_TRUE(h.on(Tick{}).empty());
    h.clock->advance(60'000);
    EXPECT_EQ(h.count_password_changes(h.on(SetPasswordLifetime{Millis{60'000}})), 1u);
}

TEST(AccessState, FailedDrawKeepsTheOldPasswordAndReportsIt) {
    auto clock = std::make_shared<ManualClock>(0);
    auto random = std::make_unique<ScriptedRandom>();
    auto* raw = random.get();
    for (char c : std::string("123456789")) raw->script.push_back(static_cast<std::uint32_t>(c - '0'));
    raw->script[0] = 0;  // the first digit is 1 + the draw
    for (char c : std::string("Kx7mQ2pZ")) raw->script.push_back(static_cast<std::uint32_t>(password::alphabet.find(c)));
    auto created = new_state(default_limits(), clock, std::move(random));
    ASSERT_TRUE(created.ok());
    auto& state = *created.value().state;
    EXPECT_EQ(state.session_code, "123456789");
    EXPECT_EQ(state.password, "Kx7mQ2pZ");
    raw->fail_after = raw->calls;
    EXPECT_EQ(handle_event(state, RegeneratePassword{}),
              Effects{PasswordFailed{password::PasswordError::RandomUnavailable}});
    EXPECT_EQ(state.password, "Kx7mQ2pZ");
}

TEST(AccessState, AuditHelpersNameTheStoredCaller) {
    Harness h;
    audit_exec(*h.state, false, "ls");
    EXPECT_EQ(h.audit.back().caller_id, "");
    (void)h.on(IncomingRequest{request("zoe", key_a)});
    audit_exec(*h.state, true, "exit 0");
    audit_privacy(*h.state, true, "");
    audit_privacy(*h.state, false, "");
    audit_virtual_display(*h.state, "1920x1080");
    const auto types = h.audit_types();
    const std::vector<AuditEventType> tail(types.end() - 4, types.end());
    EXPECT_EQ(tail, (std::vector{AuditEventType::ExecFinished, AuditEventType::PrivacyStarted,
                                 AuditEventType::PrivacyStopped, AuditEventType::VirtualDisplay}));
    EXPECT_EQ(h.audit.back().caller_id, "zoe");
    EXPECT_EQ(h.audit.back().detail, "1920x1080");
}

}  // namespace
}  // namespace zanur::access
