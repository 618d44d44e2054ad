#include <gtest/gtest.h>

#include <deque>

#include "app/console/console.hpp"
#include "app/console/session.hpp"

namespace zanur::console {
namespace {

using namespace app;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A front end's view of the App: effects the test queues, commands the console sends.
class ScriptedApp final : public AppDriver {
public:
    void update(AppCommand c) override { commands.push_back(std::move(c)); }
    std::vector<UiEffect> pump() override {
        ++pumps;
        std::vector<UiEffect> out;
        if (!script.empty()) {
            out = std::move(script.front());
            script.pop_front();
        }
        return out;
    }
    std::vector<std::uint8_t> kinds() const {
        std::vector<std::uint8_t> k;
        for (const auto& c : commands) k.push_back(static_cast<std::uint8_t>(c.index()));
        return k;
    }
    std::deque<std::vector<UiEffect>> script;
    std::vector<AppCommand> commands;
    int pumps = 0;
};

struct Console {
    ScriptedApp app;
    std::string out;
    std::shared_ptr<std::atomic<bool>> quit = std::make_shared<std::atomic<bool>>(false);
    ConsoleSession session;
    Instant t0 = Instant{} + seconds(100);

    explicit Console(ConsoleSetup setup)
        : session(setup, app, Output{[this](std::string_view s) { out += s; }, [] {}}, quit) {}

    std::string pass(milliseconds at, std::vector<UiEffect> effects = {}, std::vector<std::string> lines = {}) {
        app.script.push_back(std::move(effects));
        out.clear();
        session.pass(t0 + at, std::move(lines));
        return out;
    }
};

ConsoleSetup setup(ConsoleLanguage l, bool terminal, bool unattended = false, access::PermissionSet allow = {}) {
    ConsoleSetup s;
    s.language = l;
    s.terminal = terminal;
    s.options.unattended = unattended;
    s.options.allow = allow;
    return s;
}

fx::IncomingRequest request(bool approval = false, milliseconds delay = milliseconds(5000)) {
    fx::IncomingRequest r;
    r.declared_name = "Tech";
    r.address = "10.0.0.9";
    r.safety_delay = delay;
    r.approval_required = approval;
    return r;
}

TEST(ConsoleRequest, InteractiveYesBeforeTheDeadlineAcceptsAtTheDeadline) {
    Console c(setup(ConsoleLanguage::French, true));
    EXPECT_EQ(c.pass(milliseconds(0), {request()}),
              "Demande de connexion : Tech\n  adresse : 10.0.0.9\n  Accepter ? [o/N] ");
    EXPECT_EQ(c.pass(milliseconds(1200), {}, {"  OUI "}), "  Acceptation dans 4 s…\n");
    EXPECT_TRUE(c.app.commands.empty());
    (void)c.pass(milliseconds(4999));
    EXPECT_TRUE(c.app.commands.empty());
    (void)c.pass(milliseconds(5000));
    ASSERT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{0}));
    // After a yes, lines are commands again: a later "n" is unknown.
    EXPECT_EQ(c.pass(milliseconds(5200), {}, {"n"}), "Commande inconnue (help).\n");
}

TEST(ConsoleRequest, AnswersOtherThanYesRefuseAndAYesAfterTheDeadlineAcceptsNextPass) {
    for (std::string refusal : {"", "non", "help", "stop"}) {
        Console c(setup(ConsoleLanguage::English, true));
        (void)c.pass(milliseconds(0), {request()});
        EXPECT_EQ(c.pass(milliseconds(100), {}, {refusal}), "");
        EXPECT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{2})) << refusal;
        EXPECT_FALSE(c.session.has_countdown());
    }
    Console late(setup(ConsoleLanguage::English, true));
    (void)late.pass(milliseconds(0), {request()});
    EXPECT_EQ(late.pass(milliseconds(9000), {}, {"YES"}), "");  // no countdown line past the deadline
    EXPECT_TRUE(late.app.commands.empty());
    (void)late.pass(milliseconds(9200));
    EXPECT_EQ(late.app.kinds(), (std::vector<std::uint8_t>{0}));
}

TEST(ConsoleRequest, WithoutATerminalRequestsAreRefusedUnlessUnattended) {
    Console none(setup(ConsoleLanguage::English, false));
    EXPECT_EQ(none.pass(milliseconds(0), {request()}),
              "Connection request: Tech\n  address: 10.0.0.9\n  Rejected (no terminal).\n");
    EXPECT_EQ(none.app.kinds(), (std::vector<std::uint8_t>{2}));

    access::PermissionSet allow;
    allow.insert(access::Permission::Files);
    Console unattended(setup(ConsoleLanguage::English, false, true, allow));
    EXPECT_EQ(unattended.pass(milliseconds(0), {request()}), "Connection request: Tech\n  address: 10.0.0.9\n");
    (void)unattended.pass(milliseconds(4000));
    EXPECT_TRUE(unattended.app.commands.empty());
    (void)unattended.pass(milliseconds(5000));
    ASSERT_EQ(unattended.app.commands.size(), 1u);
    EXPECT_EQ(std::get<cmd::AcceptRequest>(unattended.app.commands[0]).permissions, allow);

    // A request that needs approval is never accepted without a terminal.
    Console strict(setup(ConsoleLanguage::English, false, true));
    (void)strict.pass(milliseconds(0), {request(true)});
    EXPECT_EQ(strict.app.kinds(), (std::vector<std::uint8_t>{2}));
}

TEST(ConsoleRequest, ApprovalRequiredAsksEvenWhenUnattendedAtATerminal) {
    Console c(setup(ConsoleLanguage::English, true, true));
    EXPECT_EQ(c.pass(milliseconds(0), {request(true)}),
              "Connection request: Tech\n  address: 10.0.0.9\n  Accept? [y/N] ");
    (void)c.pass(milliseconds(6000));
    EXPECT_TRUE(c.app.commands.empty());  // no automatic acceptance
}

TEST(ConsoleRequest, ANewerRequestReplacesTheCountdownAndClosedOrStartedRemovesIt) {
    Console c(setup(ConsoleLanguage::English, true));
    (void)c.pass(milliseconds(0), {request()});
    (void)c.pass(milliseconds(1000), {request(false, milliseconds(10'000))}, {"y"});
    (void)c.pass(milliseconds(6000));
    EXPECT_TRUE(c.app.commands.empty());
    (void)c.pass(milliseconds(11'000));
    EXPECT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{0}));

    Console closed(setup(ConsoleLanguage::English, true));
    (void)closed.pass(milliseconds(0), {request()});
    // The question's line is ended first: the answer it waited for is no longer asked.
    EXPECT_EQ(closed.pass(milliseconds(100), {fx::RequestClosed{}}), "\nRequest closed.\n");
    EXPECT_FALSE(closed.session.has_countdown());
    EXPECT_EQ(closed.pass(milliseconds(200), {}, {"y"}), "Unknown command (help).\n");
}

fx::JoinRequest join(bool temporary_code = false) {
    return fx::JoinRequest{host::core::RequestView{"10.0.0.7", "Second", "k", {}, temporary_code}};
}

// A status line that arrives while a question waits goes on a line of its own below it, and the
// question is asked again, so that the answer is typed after it.
TEST(ConsoleRequest, AStatusLineWhileTheQuestionWaitsLeavesTheQuestionLast) {
    Console c(setup(ConsoleLanguage::English, true));
    (void)c.pass(milliseconds(0), {request()});
    EXPECT_EQ(c.pass(milliseconds(100), {fx::PresenceStatus{0}}), "\nOnline\n  Accept? [y/N] ");
    EXPECT_EQ(c.pass(milliseconds(200), {fx::ServiceStatus{0}, fx::PresenceStatus{2}}),
              "\nService: ready\n  Accept? [y/N] \nOffline\n  Accept? [y/N] ");
    EXPECT_EQ(c.pass(milliseconds(300), {}, {"y"}), "  Accepting in 5 s…\n");
    EXPECT_EQ(c.pass(milliseconds(400), {fx::PresenceStatus{0}}), "Online\n");  // answered: asked no more

    Console french(setup(ConsoleLanguage::French, true));
    (void)french.pass(milliseconds(0), {fx::SessionStarted{"Tech", {}, "", ""}});
    (void)french.pass(milliseconds(0), {join()});
    EXPECT_EQ(french.pass(milliseconds(100), {fx::PausedChanged{true}}),
              "\nSession en pause.\n  Accepter en spectateur ? [o/N] ");
}

TEST(ConsoleCommands, SessionWordsNeedASessionAndMsgAnArgument) {
    Console c(setup(ConsoleLanguage::English, true));
    for (std::string w : {"stop", "pause", "resume", "msg hi", "Quit", "bogus"})
        EXPECT_EQ(c.pass(milliseconds(0), {}, {w}), "Unknown command (help).\n") << w;
    EXPECT_TRUE(c.app.commands.empty());
    (void)c.pass(milliseconds(0), {}, {"regen", "code", "nocode", "noresume", ""});
    EXPECT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{13, 14, 15, 16}));
    EXPECT_FALSE(std::get<cmd::CloseResume>(c.app.commands[3]).session);
    c.app.commands.clear();

    access::PermissionSet p;
    p.insert(access::Permission::Exec);
    EXPECT_EQ(c.pass(milliseconds(0), {fx::SessionStarted{"Tech", p, "7", "Tech"}}),
              "Session started with Tech (permissions: commands). \"help\": commands.\n");
    EXPECT_EQ(c.pass(milliseconds(0), {}, {"msg", "msg  two  blanks", "pause", "resume", "stop"}),
              "Unknown command (help).\n");
    ASSERT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{17, 10, 10, 9}));
    EXPECT_EQ(std::get<cmd::SendChat>(c.app.commands[0]).text, " two  blanks");
    EXPECT_TRUE(std::get<cmd::SetPaused>(c.app.commands[1]).paused);
}

TEST(ConsoleCommands, QuitExitAndHelp) {
    Console c(setup(ConsoleLanguage::French, true));
    EXPECT_EQ(c.pass(milliseconds(0), {}, {"help"}), std::string(usage_text(ConsoleLanguage::French)) + "\n");
    EXPECT_FALSE(c.session.quit_requested());
    (void)c.pass(milliseconds(0), {}, {"exit"});
    EXPECT_TRUE(c.session.quit_requested());
}

TEST(ConsoleLines, OnChangeKindsPrintOnceAndOthersEveryTime) {
    Console c(setup(ConsoleLanguage::English, true));
    const fx::Identity id{"--- --- ---", "pw"};
    EXPECT_EQ(c.pass(milliseconds(0), {id, id, fx::ServiceStatus{1}, fx::ServiceStatus{1}, fx::PresenceStatus{2}}),
              "ID: --- --- ---    Password: pw (renewed after each session)\nService: connecting…\nOffline\n");
    const fx::SessionCode code{"123 456 789", 30};
    EXPECT_EQ(c.pass(milliseconds(0), {code, code}),
              "Session code: 123 456 789 (30 s)\nSession code: 123 456 789 (30 s)\n");
    EXPECT_EQ(c.pass(milliseconds(0), {fx::ServiceStatus{0}, fx::ServiceStatus{1}}),
              "Service: ready\nService: connecting…\n");
}

// Every status line in both languages.
TEST(ConsoleLines, FrenchAndEnglishTexts) {
    access::PermissionSet all = access::PermissionSet::all();
    chat::ChatMessage remote{"7", "bonjour", 0, chat::Direction::Remote, chat::Status::Sent};
    std::vector<ResumableEntry> resumable{{"A", 30, "", ""}, {"B", 40, "", ""}, {"C", 40, "", ""}};
    const std::vector<std::tuple<UiEffect, std::string, std::string>> table = {
        {fx::SessionCode{std::nullopt, 0}, "Code de session : aucun", "Session code: none"},
        {fx::ResumableSessions{resumable}, "Reprise possible : C (40 s)", "Reconnection possible: C (40 s)"},
        {fx::ServiceStatus{2}, "Service injoignable (nouvel essai automatique)", "Service unreachable (retrying)"},
        {fx::ServiceStatus{3}, "Service occupé (nouvel essai automatique)", "Service busy (retrying)"},
        {fx::SessionCodeUnavailable{false}, "Code de session impossible : service Zanur injoignable",
         "Session code unavailable: the Zanur service cannot be reached"},
        {fx::SessionCodeUnavailable{true}, "Code de session : service Zanur occupé (nouvel essai automatique)",
         "Session code: the Zanur service is busy (retrying)"},
        {fx::PresenceStatus{0}, "En ligne", "Online"},
        {fx::PresenceStatus{1}, "Connexion à Zanur…", "Connecting to Zanur…"},
        {fx::SessionStarted{"Tech", {}, "", ""}, "Session ouverte avec Tech (permissions : aucune). « help » : commandes.",
         "Session started with Tech (permissions: none). \"help\": commands."},
        {fx::PermissionsChanged{all}, "Permissions : fichiers, presse-papiers, assistant IA, commandes",
         "Permissions: files, clipboard, AI assistant, commands"},
        {fx::Identity{"123 456 789", "pw"}, "ID : 123 456 789    Mot de passe : pw (renouvelé après chaque session)",
         "ID: 123 456 789    Password: pw (renewed after each session)"},
        {fx::SessionCode{"123 456", 60}, "Code de session : 123 456 (60 s)", "Session code: 123 456 (60 s)"},
        {fx::LocalControlChanged{false}, "Le technicien a la main.", "The technician has control."},
        {fx::LocalControlChanged{true}, "Vous avez repris la main.", "You took back control."},
        {fx::PausedChanged{false}, "Session reprise.", "Session resumed."},
        {fx::PausedChanged{true}, "Session en pause.", "Session paused."},
        {fx::ChatMessage{remote, "Tech", false}, "[chat] bonjour", "[chat] bonjour"},
        {fx::RecordingState{false}, "Enregistrement terminé.", "Recording stopped."},
        {fx::RecordingState{true}, "Enregistrement en cours.", "Recording in progress."},
        {fx::SessionEnded{"", {}, 42, {}, {}}, "Session terminée (42 s).", "Session ended (42 s)."},
        {fx::ScreenPermission{1},
         "Partage de l'écran à autoriser dans la fenêtre du système (activer aussi l'interaction à distance).",
         "Allow screen sharing in the system dialog (enable remote interaction too)."},
        {fx::ScreenPermission{2}, "Écran non partagé : refusé, arrêté ou sans réponse.",
         "Screen not shared: refused, stopped or unanswered."},
        {fx::AllowExec{true}, "Exécution de commandes à distance : autorisée", "Remote command execution: allowed"},
    };
    for (const auto& [effect, fr, en] : table) {
        EXPECT_EQ(status_line(ConsoleLanguage::French, effect), fr);
        EXPECT_EQ(status_line(ConsoleLanguage::English, effect), en);
    }
    for (const UiEffect& silent : std::vector<UiEffect>{fx::ChatMessage{remote, {}, true}, fx::ScreenPermission{0},
                                                       fx::ScreenAvailability{1, 0}, fx::ResumableSessions{},
                                                       fx::IncomingRequest{}, fx::RecordingRequested{"x"}})
        EXPECT_FALSE(status_line(ConsoleLanguage::English, silent));
    EXPECT_EQ(banner_line(ConsoleLanguage::French), "Zanur Support 1.0.41 — mode console (Ctrl+C pour quitter)\n");
}

// A request names its caller once: no empty parentheses when it declared no ID, the ID alone when
// it declared no name.
TEST(ConsoleLines, ARequestWithoutANameOrIdHasNoEmptyParentheses) {
    const struct {
        const char* name;
        const char* id;
        const char* line;
    } cases[] = {{"Tech", "123 456 789", "Connection request: Tech (123 456 789)\n"},
                 {"Tech", "", "Connection request: Tech\n"},
                 {"", "123 456 789", "Connection request: 123 456 789\n"},
                 {"", "", "Connection request: \n"}};
    for (const auto& c : cases) {
        fx::IncomingRequest r;
        r.declared_name = c.name;
        r.declared_id = c.id;
        EXPECT_EQ(request_lines(ConsoleLanguage::English, r), c.line);
    }
    fx::IncomingRequest named;
    named.display_name = "192.0.2.2";
    EXPECT_EQ(request_lines(ConsoleLanguage::French, named), "Demande de connexion : 192.0.2.2\n");
}

// `noresume` says what it closed: the sessions the host offered to resume, or that there was none.
TEST(ConsoleCommands, NoResumeSaysWhatItForgot) {
    for (const auto language : {ConsoleLanguage::French, ConsoleLanguage::English}) {
        const bool fr = language == ConsoleLanguage::French;
        Console c(setup(language, true));
        EXPECT_EQ(c.pass(milliseconds(0), {}, {"noresume"}), fr ? "Aucune session à reprendre.\n" : "No session to resume.\n");
        std::vector<ResumableEntry> two{{"Tech", 30, "1", "k1"}, {"Other", 20, "2", "k2"}};
        (void)c.pass(milliseconds(0), {fx::ResumableSessions{two}});
        EXPECT_EQ(c.pass(milliseconds(0), {}, {"noresume"}),
                  fr ? "Reprise fermée : Tech, Other\n" : "Reconnection closed: Tech, Other\n");
        EXPECT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{16, 16}));
        // Forgotten: a second noresume finds nothing, as does one after the list emptied.
        EXPECT_EQ(c.pass(milliseconds(0), {}, {"noresume"}), fr ? "Aucune session à reprendre.\n" : "No session to resume.\n");
        (void)c.pass(milliseconds(0), {fx::ResumableSessions{two}});
        (void)c.pass(milliseconds(0), {fx::ResumableSessions{}});
        EXPECT_EQ(c.pass(milliseconds(0), {}, {"noresume"}), fr ? "Aucune session à reprendre.\n" : "No session to resume.\n");
    }
}

TEST(ConsoleLines, TheSixWordsOfALiveConnectionAreShown) {
    Console c(setup(ConsoleLanguage::English, true));
    host::core::SasEntry sas{3, "7", "Tech", {"able", "acid", "acorn", "actor", "adult", "agent"}, "1234 5678 9012"};
    EXPECT_EQ(c.pass(milliseconds(0), {fx::SasList{{sas}}, fx::SasList{{sas}}}),
              "  fingerprint: able acid acorn actor adult agent (Tech)\n");
}

TEST(ConsoleEvents, RecordingIsRefusedAndAnEndedSessionSubmitsNoRating) {
    Console c(setup(ConsoleLanguage::English, true));
    (void)c.pass(milliseconds(0), {fx::SessionStarted{"Tech", {}, "", ""}});
    EXPECT_EQ(c.pass(milliseconds(0), {fx::RecordingRequested{"Tech"}}),
              "Tech asks to record the session: rejected in console mode.\n");
    (void)c.pass(milliseconds(0), {fx::SessionEnded{"Tech", {}, 3, {}, {}}});
    ASSERT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{20, 33}));
    EXPECT_FALSE(std::get<cmd::AnswerRecording>(c.app.commands[0]).allow);
    EXPECT_TRUE(std::get<cmd::SubmitRatings>(c.app.commands[1]).ratings.empty());
    EXPECT_FALSE(c.session.session_active());
}


TEST(ConsoleJoin, AJoinIsAskedAndOnlyAYesLetsTheJoinerWatch) {
    Console c(setup(ConsoleLanguage::English, true));
    (void)c.pass(milliseconds(0), {fx::SessionStarted{"Tech", {}, "", ""}});
    EXPECT_EQ(c.pass(milliseconds(0), {join()}),
              "Request to join the session: Second (address 10.0.0.7)\n  Accept as viewer? [y/N] ");
    EXPECT_EQ(c.pass(milliseconds(100), {}, {"yes"}), "");
    ASSERT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(std::get<cmd::AnswerJoin>(c.app.commands[0]).answer, host::core::JoinDecision::View);
    // The answer closes the request without a line; the next line is a command again.
    EXPECT_EQ(c.pass(milliseconds(200), {fx::JoinRequestClosed{}}, {"pause"}), "");
    EXPECT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{3, 10}));

    c.app.commands.clear();
    (void)c.pass(milliseconds(300), {join()});
    (void)c.pass(milliseconds(400), {}, {"stop"});  // anything but yes refuses
    EXPECT_EQ(c.app.kinds(), (std::vector<std::uint8_t>{4}));

    // A request that closes unanswered says so.
    c.app.commands.clear();
    (void)c.pass(milliseconds(500), {join()});
    EXPECT_EQ(c.pass(milliseconds(600), {fx::JoinRequestClosed{}}), "\nRequest closed.\n");
    EXPECT_EQ(c.pass(milliseconds(700), {}, {"y"}), "Unknown command (help).\n");
    EXPECT_TRUE(c.app.commands.empty());
}

TEST(ConsoleJoin, WithoutATerminalAJoinIsRefusedAndUnattendedItIsLetWatch) {
    Console none(setup(ConsoleLanguage::French, false));
    EXPECT_EQ(none.pass(milliseconds(0), {join()}),
              "Demande pour rejoindre la session : Second (adresse 10.0.0.7)\n  Refusée (aucun terminal).\n");
    EXPECT_EQ(none.app.kinds(), (std::vector<std::uint8_t>{4}));

    Console unattended(setup(ConsoleLanguage::English, false, true));
    EXPECT_EQ(unattended.pass(milliseconds(0), {join()}),
              "Request to join the session: Second (address 10.0.0.7)\n  Accepted (viewer).\n");
    EXPECT_EQ(unattended.app.kinds(), (std::vector<std::uint8_t>{3}));
    // With a temporary code, only a person at a terminal may answer.
    Console code(setup(ConsoleLanguage::English, false, true));
    (void)code.pass(milliseconds(0), {join(true)});
    EXPECT_EQ(code.app.kinds(), (std::vector<std::uint8_t>{4}));
}

TEST(ConsoleJoin, EveryArrivalAndDepartureIsPrinted) {
    Console c(setup(ConsoleLanguage::English, true));
    const host::core::RosterEntry tech{"1", "Tech", true}, second{"2", "Second", false}, third{"3", "Third", false};
    EXPECT_EQ(c.pass(milliseconds(0), {fx::Roster{{tech}, "1"}}), "Participant joined: Tech (in control)\n");
    EXPECT_EQ(c.pass(milliseconds(0), {fx::Roster{{tech, second}, "1"}}), "Participant joined: Second (viewer)\n");
    // A change of control is no arrival.
    EXPECT_EQ(c.pass(milliseconds(0), {fx::Roster{{{"1", "Tech", false}, {"2", "Second", true}}, "2"}}), "");
    EXPECT_EQ(c.pass(milliseconds(0), {fx::Roster{{tech, third}, "1"}}),
              "Participant joined: Third (viewer)\nParticipant left: Second\n");
    EXPECT_EQ(roster_change_lines(ConsoleLanguage::French, {tech}, {second}),
              (std::vector<std::string>{"Participant arrivé : Second (spectateur)", "Participant parti : Tech"}));
    // After the end of a session, the next one starts from nobody.
    (void)c.pass(milliseconds(0), {fx::SessionEnded{"Tech", {}, 3, {}, {}}});
    EXPECT_EQ(c.pass(milliseconds(0), {fx::Roster{{tech}, "1"}}), "Participant joined: Tech (in control)\n");
}

TEST(ConsoleEnd, StopsAnOpenSessionAndWaitsForItsEndAtMostThreeSeconds) {
    Console c(setup(ConsoleLanguage::English, true));
    (void)c.pass(milliseconds(0), {fx::SessionStarted{"Tech", {}, "", ""}});
    Instant now = c.t0;
    const auto clock = [&] { return now; };
    const auto sleep = [&](milliseconds d) { now += d; };
    c.app.script = {{}, {fx::SessionEnded{"Tech", {}, 3, {}, {}}}, {}};
    c.out.clear();
    c.session.finish(clock, sleep);
    EXPECT_EQ(c.app.kinds().back(), 9);  // StopSession
    EXPECT_EQ(now - c.t0, milliseconds(200));  // ended at the second pump
    EXPECT_TRUE(c.out.empty());                // nothing printed while waiting

    Console stuck(setup(ConsoleLanguage::English, true));
    (void)stuck.pass(milliseconds(0), {fx::SessionStarted{"Tech", {}, "", ""}});
    Instant t = stuck.t0;
    stuck.session.finish([&] { return t; }, [&](milliseconds d) { t += d; });
    EXPECT_EQ(t - stuck.t0, seconds(3));
    EXPECT_EQ(stuck.app.pumps, 1 + 15);
}

}  // namespace
}  // namespace zanur::console
