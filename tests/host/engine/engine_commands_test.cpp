// Shell commands at the engine that touch neither consent nor the roster: the session code,
// resumable sessions kept or forgotten, the consent of unattended access, power notices,
// display-mode requests without a display control, and the local flags.
#include <gtest/gtest.h>

#include "host/engine/engine_state_fixture.hpp"
#include "host/core/key_text.hpp"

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

TEST(Commands, SessionCodeKeepsNineDigitsOrClears) {
    EngineUnderTest e;
    e.command(command::SetSessionCode{"123-456-789"});
    EXPECT_EQ(e.state().context->tables.session_code.get(), "123456789");
    e.command(command::SetSessionCode{"1234567890"});
    EXPECT_EQ(e.state().context->tables.session_code.get(), std::nullopt);
}

struct CutEntry {
    EngineUnderTest e;
    Key32 key{};
    CutEntry() {
        key.fill(0x42);
        InsertRequest q;
        q.key_text = "tech";
        q.key = key;
        q.connection = 7;
        auto reg = e.state().context->tables.registry.lock();
        (void)reg->insert(std::move(q), std::chrono::steady_clock::now() - 60s);
        (void)reg->mark_connection_ended(7, host::core::RegistryMode::Keep, true, {}, std::chrono::steady_clock::now() - 60s);
    }
    std::optional<Instant> deadline() {
        auto reg = e.state().context->tables.registry.lock();
        const auto* entry = reg->find(key);
        return entry ? entry->deadline : std::nullopt;
    }
};

TEST(Commands, RenewGivesACutEntryAFullTimeToLive) {
    CutEntry c;
    const auto before = c.deadline();
    ASSERT_TRUE(before);
    EXPECT_LT(*before, std::chrono::steady_clock::now() + 121s);
    c.e.command(command::RenewResumable{});
    const auto after = c.deadline();
    ASSERT_TRUE(after);
    EXPECT_GT(*after, std::chrono::steady_clock::now() + 179s);
    EXPECT_FALSE(of_kind<event::ResumableSessions>(c.e.events()).empty());
}

TEST(Commands, ForgetTakesTheKeyTextWithOrWithoutPadding) {
    for (const std::string suffix : {"", "="}) {
        CutEntry c;
        c.e.command(command::ForgetResumable{key_text_form(c.key) + suffix});
        EXPECT_FALSE(c.deadline()) << suffix;
    }
    CutEntry c;
    c.e.command(command::ForgetResumable{"AAAA"});  // not a 32-byte key
    EXPECT_TRUE(c.deadline());
    c.e.command(command::ForgetResumable{std::nullopt});
    EXPECT_FALSE(c.deadline());
}

TEST(Commands, ConsentAnswerGoesToTheWaitingSessionOnce) {
    EngineUnderTest e;
    e.add_session(3);
    auto [tx, rx] = oneshot<host::core::ConsentAnswer>::channel();
    e.record(peer_record::ConsentRequest{"Tech", "ticket", "dev", 3, std::move(tx)});
    ASSERT_EQ(of_kind<event::ConsentRequested>(e.events()).size(), 1u);

    // A second request meanwhile is busy: its reply is dropped unanswered.
    auto [tx2, rx2] = oneshot<host::core::ConsentAnswer>::channel();
    e.record(peer_record::ConsentRequest{"Other", "", std::nullopt, 4, std::move(tx2)});
    EXPECT_EQ(rx2.try_recv().error(), RecvError::closed);

    e.command(command::AnswerConsent{host::core::ConsentAnswer::Allow});
    EXPECT_EQ(*rx.try_recv(), host::core::ConsentAnswer::Allow);
    EXPECT_EQ(of_kind<event::ConsentRequestClosed>(e.events()).size(), 1u);
    e.command(command::AnswerConsent{host::core::ConsentAnswer::Allow});
    EXPECT_TRUE(e.events().empty());
}

TEST(Commands, ConsentWaiterThatHangsUpClosesThePrompt) {
    EngineUnderTest e;
    e.add_session(3);
    auto [tx, rx] = oneshot<host::core::ConsentAnswer>::channel();
    e.record(peer_record::ConsentRequest{"Tech", "", std::nullopt, 3, std::move(tx)});
    (void)e.events();
    e.ended(3, SessionEndReason::ConnectionLost, EndOrigin::BeforeActive);
    EXPECT_EQ(of_kind<event::ConsentRequestClosed>(e.events()).size(), 1u);
    EXPECT_FALSE(e.state().attach.consent_waiter);
}

TEST(Commands, PowerNoticeGoesToEverySession) {
    EngineUnderTest e;
    e.add_session(1);
    e.add_session(2);
    e.command(command::PowerEvent{vexo::messages::PowerKind::Sleep});
    for (ConnectionId id : {1, 2}) {
        auto o = e.orders(id);
        ASSERT_EQ(o.size(), 1u);
        EXPECT_EQ(as<to_peer::PowerNotice>(o[0])->kind, vexo::messages::PowerKind::Sleep);
    }
}

TEST(Commands, DisplayModeWithoutControlIsReported) {
    EngineUnderTest e;
    e.command(command::SetDisplayMode{1920, 1080, 60});
    auto notices = of_kind<event::Notice>(e.events());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "aucun contrôle d'affichage");
    e.state().display_flags.controller_changed->store(true);
    e.command(command::SetDisplayMode{1920, 1080, 60});
    notices = of_kind<event::Notice>(e.events());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "résolution déjà changée par le contrôleur");
}

TEST(Commands, QueryReportsTheFlagsEvenUnchangedAndResetReportsNothing) {
    EngineUnderTest e;
    e.command(command::QueryLocalFlags{});
    EXPECT_EQ(of_kind<event::LocalFlagsChanged>(e.events()).size(), 1u);
    e.command(command::ResetLocalFlag{0});
    EXPECT_TRUE(e.events().empty());
}

TEST(Commands, PermissionsAndPauseReachTheSessionsView) {
    EngineUnderTest e;
    e.start_session(1, "Tech");
    e.command(command::SetPermission{0, false});
    EXPECT_FALSE(e.state().context->links.access_view.get().permissions.contains(access::Permission::Files));
    EXPECT_EQ(of_kind<event::PermissionsChanged>(e.events()).size(), 1u);
    const int releases = e.releases();
    e.command(command::TogglePause{});
    EXPECT_TRUE(e.state().context->links.access_view.get().paused);
    EXPECT_TRUE(e.state().context->services.input->suspended.load());
    EXPECT_GT(e.releases(), releases);
    e.command(command::TogglePause{});
    EXPECT_FALSE(e.state().context->services.input->suspended.load());
}

}  // namespace
}  // namespace zanur
