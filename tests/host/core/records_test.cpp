// The shared engine records: reason tables, commands and their senders, events dropped after
// the shell has gone (a password in them wiped), and the exec audit texts.
#include <gtest/gtest.h>

#include "host/core/end_reasons.hpp"
#include "host/core/engine_command.hpp"
#include "host/core/host_event.hpp"
#include "host/core/peer_records.hpp"
#include "host/net/incoming_connection.hpp"

namespace zanur::host::core {
namespace {

using namespace std::chrono_literals;

TEST(SessionEndReasons, TextsAndRegistryModes) {
    struct Row {
        std::uint8_t byte;
        std::string_view text;
        RegistryMode mode;
    };
    const Row rows[] = {
        {0, "fermée par le contrôleur (bye)", RegistryMode::RemoveMain},
        {1, "connexion perdue (fin du flux sans bye)", RegistryMode::Keep},
        {2, "arrêtée sur le poste", RegistryMode::RemoveAny},
        {3, "inactivité : plus rien reçu du contrôleur", RegistryMode::Keep},
        {4, "erreur de protocole ou d'E/S", RegistryMode::Keep},
        {5, "demande expirée", RegistryMode::Keep},
        {6, "capture en échec", RegistryMode::RemoveAny},
        {7, "moteur arrêté", RegistryMode::RemoveAny},
        {8, "remplacée par une reconnexion du même contrôleur", RegistryMode::Keep},
    };
    for (const auto& r : rows) {
        auto reason = end_reason_from_byte(r.byte);
        ASSERT_TRUE(reason) << int(r.byte);
        EXPECT_EQ(display_text(*reason), r.text);
        EXPECT_EQ(registry_mode(*reason), r.mode) << int(r.byte);
    }
    EXPECT_FALSE(end_reason_from_byte(9));
}

TEST(RefusalReasons, NumbersAndNames) {
    EXPECT_EQ(debug_name(RefusalReason::None), "None");
    EXPECT_EQ(debug_name(RefusalReason::Busy), "Busy");
    EXPECT_EQ(static_cast<int>(RefusalReason::Busy), 5);
    EXPECT_EQ(debug_name(*refusal_from_byte(10)), "UnattendedDisabled");
    EXPECT_FALSE(refusal_from_byte(11));
}

TEST(EngineCommands, TagsFollowTheVariantOrder) {
    EXPECT_EQ(tag(EngineCommand{command::Accept{}}), 0);
    EXPECT_EQ(tag(EngineCommand{command::LocalActivity{}}), 9);
    EXPECT_EQ(tag(EngineCommand{command::SetDisplayMode{}}), 26);
    EXPECT_EQ(tag(EngineCommand{command::SetSessionCode{}}), 33);
    EXPECT_EQ(tag(EngineCommand{command::Shutdown{}}), 36);
    EXPECT_EQ(std::variant_size_v<EngineCommand>, 37u);
    EXPECT_EQ(std::variant_size_v<HostEvent>, 31u);
    EXPECT_EQ(std::variant_size_v<PeerToEngine>, 20u);
    EXPECT_EQ(std::variant_size_v<EngineToPeer>, 6u);
}

TEST(EngineCommands, WeakSenderFailsOnceTheEngineHasStopped) {
    auto [tx, rx] = mpsc<EngineCommand>::unbounded();
    const WeakCommandSender weak = tx.downgrade();
    EXPECT_TRUE(send_command_weak(weak, command::LocalActivity{}));
    EXPECT_EQ(rx.size(), 1u);
    // The weak sender alone does not keep the channel open.
    { auto gone = std::move(tx); }
    EXPECT_FALSE(send_command_weak(weak, command::PowerEvent{vexo::messages::PowerKind::Shutdown}));
    // The queued command is still delivered, then the channel reads as closed.
    EXPECT_TRUE(rx.try_recv());
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(EngineCommands, SendFailsWhenTheLoopHasGone) {
    auto [tx, rx] = mpsc<EngineCommand>::unbounded();
    EXPECT_TRUE(send_command(tx, command::RefreshScreens{}));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(send_command(tx, command::SendChat{"bonjour"}));
}

TEST(SessionCode, KeepsDigitsAndNeedsExactlyNine) {
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"123-456-789", "123456789"},
        {"123 456 789", "123456789"},
        {"1é2ü3456789", "123456789"},  // non-ASCII characters are dropped, not read as digits
        {"12345678", std::nullopt},
        {"1234567890", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session_code_digits(c.in), c.out) << c.in.value_or("<none>");
}

TEST(HostEvents, EmitAfterTheShellHasGoneDropsSilently) {
    auto [tx, rx] = mpsc<HostEvent>::unbounded();
    emit_event(tx, event::Notice{event::NoticeKind::Display, "aucun contrôle d'affichage"});
    EXPECT_EQ(rx.size(), 1u);
    { auto gone = std::move(rx); }
    ASSERT_TRUE(tx.is_closed());
    // Neither an error nor an exception reaches the emitter; the refused event is destroyed.
    EXPECT_NO_THROW(emit_event(tx, event::PasswordChanged{WipedText("abcd2345")}));
    EXPECT_TRUE(tx.is_closed());
}

TEST(WipedText, ZeroesTheWholeBufferBeforeRelease) {
    // A heap buffer larger than the text: the bytes beyond the length must be cleared too.
    std::string s(100, 'x');
    s.resize(8);
    const std::size_t capacity = s.capacity();
    ASSERT_GE(capacity, 100u);
    char* data = s.data();
    wipe_capacity(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), capacity);  // the same buffer, still owned
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], 0) << i;

    std::string small = "abcd2345";
    char* local = small.data();
    wipe_capacity(small);
    for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(local[i], 0);
}

TEST(WipedText, MovedFromCopyIsWiped) {
    WipedText a(std::string("pa55word"));
    WipedText b(std::move(a));
    EXPECT_EQ(b.view(), "pa55word");
    EXPECT_TRUE(a.view().empty());  // NOLINT: checking the moved-from state on purpose
}

TEST(PeerRecords, PostSaysWhetherTheRecordWasPosted) {
    auto [tx, rx] = mpsc<PeerToEngine>::unbounded();
    EXPECT_TRUE(post_to_engine(tx, peer_record::CursorRequested{7}));
    auto posted = rx.try_recv();
    ASSERT_TRUE(posted);
    EXPECT_EQ(std::get<peer_record::CursorRequested>(*posted).connection, 7u);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(post_to_engine(tx, peer_record::ConnectionEnded{3, SessionEndReason::ProtocolOrIo, peer_record::EndOrigin::TaskReturned}));
}

TEST(PeerRecords, DroppedAttachRecordClosesTheWaitingSessionsReply) {
    auto [reply, answer] = oneshot<AttachAnswer>::channel();
    {
        AttachRequest request;
        request.reply = std::move(reply);
        PeerToEngine record = peer_record::Attach{std::move(request)};
    }
    EXPECT_EQ(answer.try_recv().error(), RecvError::closed);
}

TEST(SessionChannel, TrySendSaysWhetherTheMessageWasQueued) {
    auto [tx, rx] = mpsc<EngineToPeer>::unbounded();
    EXPECT_TRUE(try_send_to_session(tx, to_peer::PowerNotice{vexo::messages::PowerKind::Off}));
    auto queued = rx.try_recv();
    ASSERT_TRUE(queued);
    EXPECT_EQ(std::get<to_peer::PowerNotice>(*queued).kind, vexo::messages::PowerKind::Off);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(try_send_to_session(tx, to_peer::Stop{GoodbyeCode::EngineStopped, SessionEndReason::EngineStopped}));
}

TEST(ExecDescription, StartAndEndTexts) {
    auto record = [](bool finished, std::uint64_t id) {
        ExecRecord r;
        r.finished = finished;
        r.id = id;
        return r;
    };
    auto start = record(false, 12);
    start.shell = "powershell";
    start.command = "Get-Date";
    EXPECT_EQ(format_description(start), "id=12 shell=powershell cmd=Get-Date");

    auto timed = record(true, 7);
    timed.duration = 30s + 999us;
    timed.timed_out = true;
    EXPECT_EQ(format_description(timed), "id=7 exit=none ms=30000 timedOut");

    auto both = record(true, 1);
    both.exit_code = -1073741510;
    both.duration = 1500ms;
    both.timed_out = true;
    both.canceled = true;
    EXPECT_EQ(format_description(both), "id=1 exit=-1073741510 ms=1500 timedOut canceled");

    auto plain = record(true, 2);
    plain.exit_code = 0;
    plain.duration = 999999ns;
    EXPECT_EQ(format_description(plain), "id=2 exit=0 ms=0");
}

TEST(OfferConnection, FullOrStoppedInboxDropsTheConnection) {
    auto [tx, rx] = mpsc<net::IncomingConnection>::bounded(net::inbox_capacity);
    const net::WeakInboxSender weak = tx.downgrade();
    for (std::size_t i = 0; i < net::inbox_capacity; ++i) ASSERT_TRUE(net::offer_connection(weak, net::IncomingConnection{}));
    EXPECT_FALSE(net::offer_connection(weak, net::IncomingConnection{}));  // the 65th waits nowhere
    (void)rx.try_recv();
    EXPECT_TRUE(net::offer_connection(weak, net::IncomingConnection{}));
    // Once the strong sender is gone the inbox is closed to the rendezvous side.
    { auto gone = std::move(tx); }
    EXPECT_FALSE(net::offer_connection(weak, net::IncomingConnection{}));
}

}  // namespace
}  // namespace zanur::host::core
