#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/identity_seed.hpp"
#include "app_fakes.hpp"

namespace zanur::test {
namespace {

using namespace app;
using host::core::JoinDecision;
namespace ev = host::core::event;
namespace ec = host::core::command;
using host::core::tag_of;

ev::DirectAccess listening(std::vector<std::string> addresses = {"192.168.1.5:21118", "127.0.0.1:21118"}) {
    return ev::DirectAccess{std::move(addresses), 0, access::ListenerState::Listening};
}

// An App whose backend runs, with a password and a listening direct listener, its start-up
// effects already taken.
struct Running {
    FakeWorld world;
    std::unique_ptr<App> app;
    FakeEngine* engine = nullptr;

    explicit Running(std::function<void(FakeWorld&)> setup = {}) {
        if (setup) setup(world);
        app = new_app(world);
        engine = &world.launcher.engines.back();
        engine->emit(ev::PasswordChanged{host::core::WipedText("pw1")});
        engine->emit(listening());
        (void)app->pump();
        (void)engine->drain();
    }
};

TEST(AppConstruction, QueuesTheStartStateAndNoIdentityUntilPasswordAndAddressAreKnown) {
    FakeWorld world;
    auto app = new_app(world);
    ASSERT_EQ(world.launcher.engines.size(), 1u);
    auto first = app->pump();
    EXPECT_EQ(kinds(first), (std::vector<std::uint8_t>{4, 26, 27, 28, 25}));
    EXPECT_EQ(std::get<fx::PresenceStatus>(first[0]).status, 1);

    auto& engine = world.launcher.engines.back();
    engine.emit(ev::PasswordChanged{host::core::WipedText("secret")});
    EXPECT_TRUE(only<fx::Identity>(app->pump()).empty());

    engine.emit(listening());
    auto effects = app->pump();
    ASSERT_EQ(only<fx::Identity>(effects).size(), 1u);
    EXPECT_EQ(only<fx::Identity>(effects)[0], (fx::Identity{"--- --- ---", "secret", "192.168.1.5:21118"}));
    EXPECT_EQ(only<fx::ServiceStatus>(effects)[0].status, 1);  // no snapshot yet
    EXPECT_EQ(app->direct_address, "192.168.1.5:21118");
}

TEST(AppConstruction, AFailedEngineStartShowsTheServiceUnreachableAndOffline) {
    FakeWorld world;
    world.launcher.fail = true;
    auto app = new_app(world);
    auto effects = app->pump();
    EXPECT_FALSE(app->engine);
    // The failure's two effects come after the construction's PresenceStatus 1 ... TrustedRows.
    ASSERT_GE(effects.size(), 2u);
    EXPECT_EQ(kind(effects[effects.size() - 2]), 3);
    EXPECT_EQ(std::get<fx::ServiceStatus>(effects[effects.size() - 2]).status, 2);
    EXPECT_EQ(std::get<fx::PresenceStatus>(effects.back()).status, 2);
    // Commands are dropped, not queued for later.
    app->update(cmd::RegeneratePassword{});
    EXPECT_TRUE(app->pump().empty());
}

// What the front ends show and what the engine is started with are one value.
TEST(AllowExec, ShownValueAndEngineSwitchAgreeForSettingEnvironmentAndSystemAccount) {
    struct Case {
        std::string stored;  // allowExec in the store
        std::optional<std::string> env;
        bool local_system;
        bool expected;
    };
    const Case cases[] = {
        {"false", std::nullopt, false, false}, {"true", std::nullopt, false, true},
        {"false", "1", false, true},           {"false", "true", false, false},
        {"false", " 1", false, false},         {"true", "1", true, false},
        {"false", "1", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " env=" + c.env.value_or("-") + (c.local_system ? " system" : ""));
        FakeWorld world;
        world.env.allow_exec = c.env;
        world.local_system = c.local_system;
        auto store = std::make_shared<settings::MemorySettingsStore>();
        (void)store->set("allowExec", c.stored);
        auto app = new_app(world, store);
        EXPECT_EQ(only<fx::AllowExec>(app->pump()).at(0).allowed, c.expected);
        EXPECT_EQ(world.launcher.configs.at(0).allow_exec, c.expected);
    }
}

TEST(AllowExec, ChangingTheSettingRestartsTheBackendOnlyWhenWhatTheEngineGetsChanges) {
    Running r([](FakeWorld& w) { w.env.allow_exec = "1"; });
    // The environment keeps execution on: switching the setting off changes nothing the
    // engine reads, so no restart, and the front end still sees it on.
    r.app->update(cmd::SetAllowExec{false});
    auto effects = r.app->pump();
    EXPECT_EQ(only<fx::AllowExec>(effects), (std::vector<fx::AllowExec>{{true}}));
    EXPECT_EQ(r.world.launcher.engines.size(), 1u);
    EXPECT_EQ(r.app->store->get("allowExec"), "false");

    Running plain;
    plain.app->update(cmd::SetAllowExec{true});  // already on: no restart
    EXPECT_EQ(plain.world.launcher.engines.size(), 1u);
    plain.app->update(cmd::SetAllowExec{false});
    EXPECT_EQ(plain.world.launcher.engines.size(), 2u);
    EXPECT_FALSE(plain.world.launcher.configs.back().allow_exec);
    // The old engine was told to stop; the new one serves the commands.
    EXPECT_EQ(plain.world.launcher.engines.front().drain_tags(), (std::vector<std::uint8_t>{tag_of<ec::Shutdown>()}));
    auto effects2 = plain.app->pump();
    EXPECT_EQ(only<fx::ServiceStatus>(effects2), (std::vector<fx::ServiceStatus>{{1}}));
}

TEST(AllowExec, NoRestartDuringASessionOrAPendingRequestAndNothingUnderTheSystemAccount) {
    Running session;
    session.engine->emit(ev::SessionStarted{"10.0.0.2", "Tech", access::PermissionSet{}});
    (void)session.app->pump();
    session.app->update(cmd::SetAllowExec{false});
    EXPECT_EQ(session.world.launcher.engines.size(), 1u);
    EXPECT_EQ(session.app->store->get("allowExec"), "false");

    Running pending;
    pending.engine->emit(ev::AccessRequest{host::core::RequestView{"10.0.0.2", "Tech", "ab", {}, 0}});
    (void)pending.app->pump();
    pending.app->update(cmd::SetAllowExec{false});
    EXPECT_EQ(pending.world.launcher.engines.size(), 1u);

    Running system([](FakeWorld& w) { w.local_system = true; });
    system.app->update(cmd::SetAllowExec{true});
    EXPECT_EQ(only<fx::AllowExec>(system.app->pump()), (std::vector<fx::AllowExec>{{false}}));
    EXPECT_FALSE(system.app->store->get("allowExec").has_value());
}

TEST(AppCommands, ForwardToTheEngineWithTheirTags) {
    Running r;
    access::PermissionSet files;
    files.insert(access::Permission::Files);
    const std::vector<std::pair<AppCommand, std::uint8_t>> table = {
        {cmd::AcceptRequest{files}, tag_of<ec::Accept>()},
        {cmd::AcceptRequestAlt{files}, tag_of<ec::AcceptViewOnly>()},
        {cmd::AnswerJoin{JoinDecision::ViewAndControl}, tag_of<ec::AnswerJoin>()},
        {cmd::RefuseJoin{}, tag_of<ec::RefuseJoin>()},
        {cmd::KickParticipant{"7"}, tag_of<ec::Kick>()},
        {cmd::GrantControl{"7"}, tag_of<ec::GrantControl>()},
        {cmd::ReclaimControl{}, tag_of<ec::ReclaimControl>()},
        {cmd::RefuseControlRequest{"7"}, tag_of<ec::DismissControlRequest>()},
        {cmd::StopSession{}, tag_of<ec::StopSession>()},
        {cmd::SetPermission{1, 1}, tag_of<ec::SetPermission>()},
        {cmd::RegeneratePassword{}, tag_of<ec::RegeneratePassword>()},
        {cmd::CloseResume{}, tag_of<ec::ForgetResumable>()},
        {cmd::SendChat{"hi"}, tag_of<ec::SendChat>()},
        {cmd::SetTyping{1}, tag_of<ec::SetTyping>()},
        {cmd::ChatSeen{}, tag_of<ec::ChatSeen>()},
        {cmd::AnswerRecording{true}, tag_of<ec::AnswerRecording>()},
        {cmd::StopRecording{}, tag_of<ec::StopRecording>()},
        {cmd::EndPrivacy{}, tag_of<ec::EndPrivacy>()},
        {cmd::RequestPermission{1}, tag_of<ec::RequestLocalFlag>()},
        {cmd::OpenPermissionSettings{1}, tag_of<ec::ResetLocalFlag>()},
        {cmd::RecheckPermissions{}, tag_of<ec::QueryLocalFlags>()},
        {cmd::SetPasswordLifetime{0}, tag_of<ec::SetPasswordLifetime>()},
        {cmd::SetAccessDefaults{true, files}, tag_of<ec::SetConsentPolicy>()},
        {cmd::SubmitRatings{}, tag_of<ec::DismissRecap>()},
    };
    for (auto& [command, tag] : table) {
        SCOPED_TRACE(static_cast<int>(command.index()));
        r.app->update(command);
        EXPECT_EQ(r.engine->drain_tags(), (std::vector<std::uint8_t>{tag}));
    }
}

TEST(AppCommands, PayloadsReachTheEngineIntact) {
    Running r;
    access::PermissionSet set;
    set.insert(access::Permission::Clipboard);
    set.insert(access::Permission::Exec);
    r.app->update(cmd::AcceptRequest{set});
    r.app->update(cmd::SendChat{" two words"});
    r.app->update(cmd::SetPasswordLifetime{2});
    r.app->update(cmd::SetPasswordLifetime{0});
    r.app->update(cmd::SetAccessDefaults{true, set});
    auto sent = r.engine->drain();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(std::get<host::core::command::Accept>(sent[0]).permissions, set);
    EXPECT_EQ(std::get<host::core::command::SendChat>(sent[1]).text, " two words");
    EXPECT_FALSE(std::get<host::core::command::SetPasswordLifetime>(sent[2]).lifetime.has_value());  // per launch
    EXPECT_EQ(std::get<host::core::command::SetPasswordLifetime>(sent[3]).lifetime, std::chrono::milliseconds(300'000));
    const auto policy = std::get<host::core::command::SetConsentPolicy>(sent[4]);
    EXPECT_EQ(policy.ask_user, 1);
    EXPECT_EQ(policy.default_permissions, set);
    // The access defaults are stored key by key and reflected to the front end.
    EXPECT_EQ(r.app->store->get("defaultPermission.files"), "false");
    EXPECT_EQ(r.app->store->get("defaultPermission.exec"), "true");
    EXPECT_EQ(r.app->store->get("requireApproval"), "true");
    EXPECT_EQ(r.app->store->get("passwordLifetime"), "fiveMinutes");
    EXPECT_EQ(only<fx::AccessDefaults>(r.app->pump()), (std::vector<fx::AccessDefaults>{{set, true}}));
}

TEST(AppCommands, PauseAndLocalControlOnlyChangeDuringASessionAndOnlyOnce) {
    Running r;
    r.app->update(cmd::SetPaused{true});  // no session
    EXPECT_TRUE(r.engine->drain().empty());

    r.engine->emit(ev::SessionStarted{"10.0.0.2", "", access::PermissionSet{}});
    (void)r.app->pump();
    r.app->update(cmd::SetPaused{true});
    r.app->update(cmd::SetPaused{true});
    r.app->update(cmd::SetLocalControl{true});
    r.app->update(cmd::SetLocalControl{true});
    r.app->update(cmd::SetPaused{false});
    EXPECT_EQ(r.engine->drain_tags(), (std::vector<std::uint8_t>{tag_of<ec::TogglePause>(), tag_of<ec::SetControlTaken>(), tag_of<ec::TogglePause>()}));
    EXPECT_EQ(kinds(r.app->pump()), (std::vector<std::uint8_t>{15, 14, 15}));
}

TEST(AppCommands, RefuseOnlyAnswersAPendingRequest) {
    Running r;
    r.app->update(cmd::RefuseRequest{});
    EXPECT_TRUE(r.engine->drain().empty());
    r.engine->emit(ev::AccessRequest{host::core::RequestView{"10.0.0.2", "Tech", "ab", std::chrono::milliseconds(5000), 0}});
    (void)r.app->pump();
    r.app->update(cmd::RefuseRequest{});
    r.app->update(cmd::RefuseRequest{});
    EXPECT_EQ(r.engine->drain_tags(), (std::vector<std::uint8_t>{tag_of<ec::Refuse>()}));
    EXPECT_EQ(kinds(r.app->pump()), (std::vector<std::uint8_t>{6}));
}

TEST(AppCommands, SubmitRatingsEmptiesTheTargetsAndClosesTheRecap) {
    Running r;
    r.engine->emit(ev::SessionStarted{"10.0.0.2", "Tech", access::PermissionSet{}});
    r.engine->emit(ev::SessionEnded{{{"7", "Tech", "ticket"}}, std::chrono::milliseconds(4'500), true,
                                    host::core::SessionEndReason::ClosedByController});
    (void)r.app->pump();
    ASSERT_EQ(r.app->rating_targets.size(), 1u);
    r.app->update(cmd::SubmitRatings{{{"7", "", 0}, {"7", "", 6}}});
    EXPECT_TRUE(r.app->rating_targets.empty());
    EXPECT_EQ(r.engine->drain_tags(), (std::vector<std::uint8_t>{tag_of<ec::DismissRecap>()}));
}

TEST(AppCommands, OnlyWebAddressesAreOpened) {
    Running r;
    r.app->update(cmd::OpenUrl{"https://example.org/help"});
    r.app->update(cmd::OpenUrl{"file:///etc/passwd"});
    r.app->update(cmd::OpenUrl{"--help"});
    r.app->update(cmd::OpenProductPage{});
    EXPECT_EQ(r.world.opened_urls, (std::vector<std::string>{"https://example.org/help", std::string(product_page)}));
}

TEST(AppCommands, RevokeTrustedStoresTheListAndReflectsIt) {
    FakeWorld world;
    auto store = std::make_shared<settings::MemorySettingsStore>();
    (void)store->set("trustedControllers",
                     R"([{"addedAt":"2024-01-02T03:04:05.000Z","id":"a","name":"Ann"},)"
                     R"({"addedAt":"2024-01-02T03:04:05.000Z","id":"b","name":"Bob"}])");
    auto app = new_app(world, store);
    EXPECT_EQ(only<fx::TrustedRows>(app->pump()).at(0).rows.size(), 2u);
    app->update(cmd::RevokeTrusted{"a"});
    EXPECT_EQ(only<fx::TrustedRows>(app->pump()).at(0).rows, (std::vector<TrustedRow>{{"b", "Bob", "02/01/2024"}}));
    EXPECT_EQ(settings::parse_trusted_controllers(*store->get("trustedControllers")).size(), 1u);
}

TEST(ReconnectService, RestartsAStoppedBackend) {
    Running r;
    r.engine->events.reset();  // the engine's side closes
    auto effects = r.app->pump();
    EXPECT_FALSE(r.app->engine);
    EXPECT_EQ(kinds(effects), (std::vector<std::uint8_t>{3, 4}));
    r.app->update(cmd::ReconnectService{});
    EXPECT_TRUE(r.app->engine);
    EXPECT_EQ(r.world.launcher.engines.size(), 2u);
    EXPECT_EQ(only<fx::ServiceStatus>(r.app->pump()), (std::vector<fx::ServiceStatus>{{1}}));
}

TEST(BackendStop, TellsTheEngineToStopAndReleasesItsChannels) {
    FakeWorld world;
    auto app = new_app(world);
    auto& engine = world.launcher.engines.back();
    app.reset();
    EXPECT_EQ(engine.drain_tags(), (std::vector<std::uint8_t>{tag_of<ec::Shutdown>()}));
    EXPECT_EQ(engine.commands.try_recv().error(), RecvError::closed);
    EXPECT_TRUE(engine.events->is_closed());
}

}  // namespace
}  // namespace zanur::test
