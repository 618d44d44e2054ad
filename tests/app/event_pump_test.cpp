#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app_fakes.hpp"

namespace zanur::test {
namespace {

using namespace app;
namespace ev = host::core::event;
namespace ec = host::core::command;
using host::core::tag_of;
using std::chrono::milliseconds;

struct Fixture {
    FakeWorld world;
    std::unique_ptr<App> app;
    FakeEngine* engine = nullptr;

    explicit Fixture(bool with_rendezvous = false) {
        if (with_rendezvous) world.rendezvous = std::make_shared<FakeRendezvous>();
        app = new_app(world);
        engine = &world.launcher.engines.back();
        engine->emit(ev::PasswordChanged{host::core::WipedText("pw")});
        engine->emit(ev::DirectAccess{{"10.1.1.1:21118"}, 0, access::ListenerState::Listening});
        (void)app->pump();
        (void)engine->drain();
    }
    std::vector<UiEffect> emit_and_pump(host::core::HostEvent e) {
        engine->emit(std::move(e));
        return app->pump();
    }
};

ServiceSnapshot online(std::string short_id = "123456789") {
    ServiceSnapshot s;
    s.device = ServiceSnapshot::Device::Present;
    s.short_id = std::move(short_id);
    s.presence = 2;
    return s;
}

TEST(Snapshot, AnUnchangedSnapshotQueuesNothingTheSecondTime) {
    Fixture f(true);
    f.world.rendezvous->set(online());
    auto first = f.app->pump();
    EXPECT_EQ(only<fx::PresenceStatus>(first), (std::vector<fx::PresenceStatus>{{0}}));
    EXPECT_EQ(only<fx::ServiceStatus>(first), (std::vector<fx::ServiceStatus>{{0}}));
    EXPECT_EQ(only<fx::Identity>(first), (std::vector<fx::Identity>{{"123 456 789", "pw", "10.1.1.1:21118"}}));
    EXPECT_TRUE(only<fx::SessionCode>(first).empty());  // no code yet: nothing disappeared
    EXPECT_TRUE(f.app->pump().empty());
}

TEST(Snapshot, ShortIdAndPresenceChangesDriveEngineCommandsOnce) {
    Fixture f(true);
    f.world.rendezvous->set(online());
    (void)f.app->pump();
    auto sent = f.engine->drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<host::core::command::SetSessionCode>(sent[0]).code, "123456789");
    EXPECT_TRUE(std::holds_alternative<ec::RenewResumable>(sent[1]));

    // 2 -> 2 (another field changed) sends nothing; 2 -> 1 -> 2 renews once more.
    auto s = online();
    s.state = 5;
    f.world.rendezvous->set(s);
    (void)f.app->pump();
    EXPECT_TRUE(f.engine->drain().empty());
    s.presence = 1;
    f.world.rendezvous->set(s);
    EXPECT_EQ(only<fx::PresenceStatus>(f.app->pump()), (std::vector<fx::PresenceStatus>{{1}}));
    s.presence = 2;
    f.world.rendezvous->set(s);
    (void)f.app->pump();
    EXPECT_EQ(f.engine->drain_tags(), (std::vector<std::uint8_t>{tag_of<ec::RenewResumable>()}));
}

TEST(Snapshot, PresenceAndServiceStatusFollowTheSnapshot) {
    struct Case {
        ServiceSnapshot::Device device;
        std::optional<std::string> short_id;
        std::optional<ServiceError> error;
        std::uint8_t presence;
        std::uint8_t presence_shown;
        std::uint8_t service_shown;
    };
    const ServiceError busy{"occupé", std::nullopt, 7};
    const ServiceError down{"injoignable", std::nullopt, std::nullopt};
    const Case cases[] = {
        {ServiceSnapshot::Device::Absent, std::nullopt, std::nullopt, 0, 1, 1},
        {ServiceSnapshot::Device::Failed, std::nullopt, down, 0, 2, 2},
        {ServiceSnapshot::Device::Failed, std::nullopt, busy, 3, 2, 3},
        {ServiceSnapshot::Device::Failed, std::nullopt, std::nullopt, 1, 1, 1},
        {ServiceSnapshot::Device::Present, "111222333", std::nullopt, 0, 2, 0},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.rendezvous = std::make_shared<FakeRendezvous>();
        ServiceSnapshot s;
        s.device = c.device;
        s.short_id = c.short_id;
        s.last_error = c.error;
        s.presence = c.presence;
        world.rendezvous->set(s);
        auto app = new_app(world);
        world.launcher.engines.back().emit(ev::DirectAccess{{"10.1.1.1:21118"}, 0, access::ListenerState::Listening});
        auto presence = only<fx::PresenceStatus>(app->pump());
        ASSERT_EQ(presence.size(), 2u);  // the start's "connecting", then the snapshot's
        EXPECT_EQ(presence[1].status, c.presence_shown);
        EXPECT_EQ(app->service_status, c.service_shown);
    }
}

TEST(Snapshot, SessionCodeLifetimeCountsFromTheCurrentUnixSecond) {
    Fixture f(true);
    f.world.clock->now = 1'700'000'000'900;  // .9 s into the second
    auto s = online();
    s.temp_code = "987654321";
    s.temp_code_expiry = 1'700'000'030;
    f.world.rendezvous->set(s);
    EXPECT_EQ(only<fx::SessionCode>(f.app->pump()), (std::vector<fx::SessionCode>{{"987 654 321", 30}}));
    s.temp_code_expiry = 1'699'999'000;
    f.world.rendezvous->set(s);
    EXPECT_EQ(only<fx::SessionCode>(f.app->pump()), (std::vector<fx::SessionCode>{{"987 654 321", 0}}));
    s.temp_code.reset();
    f.world.rendezvous->set(s);
    EXPECT_EQ(only<fx::SessionCode>(f.app->pump()), (std::vector<fx::SessionCode>{{std::nullopt, 0}}));
}

TEST(Snapshot, RendezvousRequestsReachTheServiceAndStopWaitsForIt) {
    Fixture f(true);
    f.world.rendezvous->set(online());
    (void)f.app->pump();
    f.app->update(cmd::RequestSessionCode{});
    f.app->update(cmd::RevokeSessionCode{});
    f.app->update(cmd::ReconnectService{});
    EXPECT_EQ(f.world.rendezvous->code_requests, 1);
    EXPECT_EQ(f.world.rendezvous->code_revokes, 1);
    EXPECT_EQ(f.world.rendezvous->reconnects, 1);
    f.app.reset();
    EXPECT_EQ(f.world.rendezvous->shutdown_limit, milliseconds(300));
}

// A session code asked for is either given or refused within a few seconds: at once when the
// service is not online (nothing would carry the request); an online service that gives none
// within the wait is busy: its request is withdrawn, so that no code turns up unasked later, and
// it is asked again after each wait until it gives one or is no longer online, which is said once.
TEST(Snapshot, ASessionCodeThatCannotBeHadIsSaidSoWithinTheWait) {
    const auto unavailable = [](const std::vector<UiEffect>& effects) { return only<fx::SessionCodeUnavailable>(effects).size(); };
    Fixture offline(true);
    auto away = online();
    away.presence = 3;
    offline.world.rendezvous->set(away);
    (void)offline.app->pump();
    offline.app->update(cmd::RequestSessionCode{});
    EXPECT_EQ(unavailable(offline.app->pump()), 1u);
    EXPECT_EQ(offline.world.rendezvous->code_requests, 0);

    Fixture silent(true);
    silent.world.rendezvous->set(online());
    (void)silent.app->pump();
    silent.app->update(cmd::RequestSessionCode{});
    EXPECT_EQ(silent.world.rendezvous->code_requests, 1);
    silent.world.steady += session_code_wait - milliseconds(1);
    EXPECT_EQ(unavailable(silent.app->pump()), 0u);
    silent.world.steady += milliseconds(1);
    EXPECT_EQ(only<fx::SessionCodeUnavailable>(silent.app->pump()), (std::vector<fx::SessionCodeUnavailable>{{true}}));
    EXPECT_EQ(silent.world.rendezvous->code_revokes, 1);
    EXPECT_EQ(silent.world.rendezvous->code_requests, 2) << "asked again";
    silent.world.steady += session_code_wait;
    EXPECT_EQ(unavailable(silent.app->pump()), 0u) << "said once";
    EXPECT_EQ(silent.world.rendezvous->code_requests, 3);
    auto gone = online();
    gone.presence = 3;
    silent.world.rendezvous->set(gone);
    silent.world.steady += session_code_wait;
    EXPECT_EQ(only<fx::SessionCodeUnavailable>(silent.app->pump()), (std::vector<fx::SessionCodeUnavailable>{{false}}));
    silent.world.steady += session_code_wait;
    EXPECT_EQ(unavailable(silent.app->pump()), 0u);
    EXPECT_EQ(silent.world.rendezvous->code_requests, 3) << "not asked again once offline";

    Fixture answered(true);
    answered.world.rendezvous->set(online());
    (void)answered.app->pump();
    answered.app->update(cmd::RequestSessionCode{});
    auto with_code = online();
    with_code.temp_code = "987654321";
    answered.world.rendezvous->set(with_code);
    EXPECT_EQ(only<fx::SessionCode>(answered.app->pump()).size(), 1u);
    answered.world.steady += session_code_wait;
    EXPECT_EQ(unavailable(answered.app->pump()), 0u);
    EXPECT_EQ(answered.world.rendezvous->code_revokes, 0);
}

TEST(HostEvents, AClosedEventChannelIsTheEngineStopping) {
    Fixture f;
    f.engine->events.reset();
    EXPECT_EQ(kinds(f.app->pump()), (std::vector<std::uint8_t>{3, 4}));
    EXPECT_FALSE(f.app->engine);
    EXPECT_FALSE(f.app->direct_address);
    EXPECT_TRUE(f.app->pump().empty());
}

TEST(HostEvents, APasswordNoticeClearsTheDirectAddressUntilTheListenerReportsAgain) {
    Fixture f;
    for (auto quiet : {ev::NoticeKind::Capture, ev::NoticeKind::Input, ev::NoticeKind::Display, ev::NoticeKind::Video})
        EXPECT_TRUE(f.emit_and_pump(ev::Notice{quiet, "x"}).empty());
    EXPECT_EQ(kinds(f.emit_and_pump(ev::Notice{ev::NoticeKind::Password, "x"})), (std::vector<std::uint8_t>{3}));
    EXPECT_TRUE(only<fx::Identity>(f.emit_and_pump(ev::PasswordChanged{host::core::WipedText("pw2")})).empty());
    EXPECT_EQ(only<fx::Identity>(f.emit_and_pump(ev::DirectAccess{{"10.1.1.1:21118"}, 0, access::ListenerState::Listening})),
              (std::vector<fx::Identity>{{"--- --- ---", "pw2", "10.1.1.1:21118"}}));
}

TEST(HostEvents, ListenerStatesSetTheServiceStatus) {
    Fixture f;
    EXPECT_EQ(only<fx::ServiceStatus>(f.emit_and_pump(ev::DirectAccess{{}, 0, access::ListenerState::Starting})), (std::vector<fx::ServiceStatus>{{1}}));
    EXPECT_EQ(only<fx::ServiceStatus>(f.emit_and_pump(ev::DirectAccess{{}, 0, access::ListenerState::Absent})), (std::vector<fx::ServiceStatus>{{2}}));
    EXPECT_FALSE(f.app->direct_address);
    // The way to reach the host is said once per new address list.
    EXPECT_EQ(f.world.diagnostics, (std::vector<std::string>{"[zanur] accès direct : 10.1.1.1:21118"}));
}

// Our own lines on standard error speak the run's language, as the console's lines do.
TEST(HostEvents, TheDirectAccessLineSpeaksTheRunsLanguage) {
    FakeWorld world;
    world.language = ConsoleLanguage::English;
    auto app = new_app(world);
    world.launcher.engines.back().emit(ev::DirectAccess{{"10.1.1.1:21118", "127.0.0.1:21118"}, 0, access::ListenerState::Listening});
    (void)app->pump();
    EXPECT_EQ(world.diagnostics, (std::vector<std::string>{"[zanur] direct access: 10.1.1.1:21118, 127.0.0.1:21118"}));
}

TEST(HostEvents, RequestSessionAndEnd) {
    Fixture f;
    auto req = only<fx::IncomingRequest>(
        f.emit_and_pump(ev::AccessRequest{host::core::RequestView{"10.0.0.9", "Tech", "00ff", milliseconds(5000), 1}}));
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].declared_name, "Tech");
    EXPECT_EQ(req[0].declared_id, "");
    EXPECT_EQ(req[0].address, "10.0.0.9");
    EXPECT_EQ(req[0].safety_delay, milliseconds(5000));
    EXPECT_TRUE(req[0].approval_required);
    EXPECT_TRUE(f.app->request_pending);

    access::PermissionSet p;
    p.insert(access::Permission::Files);
    auto started = only<fx::SessionStarted>(f.emit_and_pump(ev::SessionStarted{"10.0.0.9", "", p}));
    EXPECT_EQ(started.at(0).label, "10.0.0.9");  // no display name: the identifier
    EXPECT_FALSE(f.app->request_pending);

    auto ended = only<fx::SessionEnded>(f.emit_and_pump(
        ev::SessionEnded{{{"7", "Tech", "t"}}, milliseconds(61'999), true, host::core::SessionEndReason::EngineStopped}));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].duration_s, 61u);
    EXPECT_EQ(ended[0].label, "10.0.0.9");
    EXPECT_FALSE(f.app->current_session);
    EXPECT_FALSE(f.app->direct_address);  // the engine stopped with the session
}

// A request through the rendezvous service shows its six words for the person to compare with
// the technician; its label is then no address the technician could confirm.
TEST(HostEvents, ARequestThroughTheServiceShowsItsWordsInsteadOfAnAddress) {
    Fixture f;
    host::core::RequestView view{"203.0.113.7:40000", "Tech", "00ff", milliseconds(5000), 0};
    view.words = {"amber", "bison", "cedar", "delta", "ember", "fjord"};
    auto req = only<fx::IncomingRequest>(f.emit_and_pump(ev::AccessRequest{view}));
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].verification_words, view.words);
    EXPECT_FALSE(req[0].address);
}

TEST(HostEvents, ARequestThatEndsWithoutASessionClosesIt) {
    Fixture f;
    (void)f.emit_and_pump(ev::AccessRequest{host::core::RequestView{"10.0.0.9", "Tech", "", {}, 0}});
    auto effects = f.emit_and_pump(ev::SessionEnded{{}, std::nullopt, false, host::core::SessionEndReason::RequestExpired});
    EXPECT_EQ(kinds(effects), (std::vector<std::uint8_t>{6}));
    EXPECT_EQ(f.engine->drain_tags(), (std::vector<std::uint8_t>{tag_of<ec::DismissRecap>()}));
    EXPECT_FALSE(f.app->request_pending);
    EXPECT_TRUE(f.app->direct_address);
}

// Each remote message shows the name of the participant the engine named just before it, and
// keeps it for its later updates; message ids are the writers' own and say nothing of them.
TEST(HostEvents, ChatNamesComeFromTheNameTableExceptForOwnMessages) {
    Fixture f;
    const auto name_of = [&](const chat::ChatMessage& m) {
        return only<fx::ChatMessage>(f.emit_and_pump(ev::ChatMessage{m})).at(0).sender_name;
    };
    (void)f.emit_and_pump(ev::ChatSender{"7", "Tech"});
    chat::ChatMessage remote{"12", "bonjour", 0, chat::Direction::Remote, chat::Status::Sent};
    EXPECT_EQ(name_of(remote), "Tech");
    (void)f.emit_and_pump(ev::ChatSender{"12", "Other"});
    chat::ChatMessage other{"1", "hello", 0, chat::Direction::Remote, chat::Status::Sent};
    EXPECT_EQ(name_of(other), "Other");
    remote.status = chat::Status::Read;  // an update of the first message keeps its writer
    EXPECT_EQ(name_of(remote), "Tech");

    chat::ChatMessage mine{"7", "salut", 0, chat::Direction::Local, chat::Status::Sent};
    auto own = only<fx::ChatMessage>(f.emit_and_pump(ev::ChatMessage{mine})).at(0);
    EXPECT_TRUE(own.from_host);
    EXPECT_FALSE(own.sender_name);
    chat::ChatMessage stranger{"8", "?", 0, chat::Direction::Remote, chat::Status::Sent};
    EXPECT_FALSE(name_of(stranger));  // nobody was named for it

    // The table is bounded: past 256 entries it starts over.
    Fixture g;
    for (int i = 0; i < 257; ++i) (void)g.emit_and_pump(ev::ChatSender{"k" + std::to_string(i), "n"});
    EXPECT_EQ(g.app->names.size(), 257u);
    (void)g.emit_and_pump(ev::ChatSender{"last", "n"});
    EXPECT_EQ(g.app->names.size(), 1u);
}

TEST(HostEvents, ResumableSessionsCountDownFromNow) {
    Fixture f;
    const auto now = f.world.steady;
    std::vector<host::core::ResumeSummary> entries{
        {now + milliseconds(90'500), "id1", "key1", "Tech", std::nullopt},
        {now - milliseconds(1), "id2", "key2", std::nullopt, std::nullopt},
    };
    auto list = only<fx::ResumableSessions>(f.emit_and_pump(ev::ResumableSessions{entries})).at(0).entries;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].label, "Tech");
    EXPECT_EQ(list[0].remaining_s, 90u);
    EXPECT_EQ(list[1].label, "key2");
    EXPECT_EQ(list[1].remaining_s, 0u);
}

TEST(HostEvents, ForwardedEventsKeepTheirContent) {
    Fixture f;
    EXPECT_EQ(only<fx::ScreenAvailability>(f.emit_and_pump(ev::LocalFlagsChanged{false, true})),
              (std::vector<fx::ScreenAvailability>{{0, 1}}));
    host::core::SasEntry sas{3, "7", "Tech", {"a", "b", "c", "d", "e", "f"}, "1234 5678 9012"};
    EXPECT_EQ(only<fx::SasList>(f.emit_and_pump(ev::SasList{{sas}})).at(0).entries.at(0), sas);
    EXPECT_EQ(only<fx::RecordingRequested>(f.emit_and_pump(ev::RecordingRequested{"Tech"})).at(0).name, "Tech");
    EXPECT_TRUE(f.emit_and_pump(ev::AcceptTooEarly{milliseconds(3)}).empty());
}

TEST(ScreenPermission, QueuedOnlyWhenTheProbeChanges) {
    Fixture f;
    f.world.screen_permission = 1;
    EXPECT_EQ(only<fx::ScreenPermission>(f.app->pump()), (std::vector<fx::ScreenPermission>{{1}}));
    EXPECT_TRUE(f.app->pump().empty());
    f.world.screen_permission = 0;
    EXPECT_EQ(only<fx::ScreenPermission>(f.app->pump()), (std::vector<fx::ScreenPermission>{{0}}));
}

}  // namespace
}  // namespace zanur::test
