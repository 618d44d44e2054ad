// The local user's consent over the wire: the engine on 127.0.0.1 with its own listener and
// handlers, the independent Python controller, and the test playing the application shell
// (it reads the host events and answers with engine commands).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "fixtures/child_process.hpp"
#include "host/engine/command_loop.hpp"
#include "host/net/incoming_connection.hpp"
#include "host/net/tcp_transport.hpp"
#include "host/engine_fixture.hpp"

extern char** environ;

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace ev = host::core::event;

std::string run_program(std::vector<std::string> args) { return xtest::run_program(std::move(args), 30s); }

// Seconds on the monotonic clock that Python's time.monotonic() reads too.
double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double number_after(const std::string& text, const std::string& key) {
    const auto at = text.find("\"" + key + "\": ");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + key.size() + 4, nullptr);
}

struct Shell {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::string password;

    Shell() {
        auto config = test::fast_config();
        config.access.require_approval = true;
        config.access.accept_delay = 1500ms;
        config.inactivity_timeout = 30s;
        started.emplace(test::start_engine(rt, std::move(config), test::sim_platform()));
        auto e = until<ev::PasswordChanged>();
        if (!e) throw std::runtime_error("no password");
        password = std::string(e->password.view());
    }
    ~Shell() {
        if (started) (void)host::engine::api::shutdown(std::move(started->handle), 3s);
    }

    // The next event of kind T; the ones before it are handled as the shell would ignore them.
    template <class T>
    std::optional<T> until() {
        while (auto e = test::next_event(rt, started->handle.events))
            if (auto* t = std::get_if<T>(&*e)) return std::move(*t);
        return std::nullopt;
    }
    void send(host::core::EngineCommand c) { ASSERT_TRUE(host::core::send_command(started->handle.commands, std::move(c))); }

    // The first controller, asked for, is let in once the security delay is over.
    void accept_first() {
        ASSERT_TRUE(until<ev::AccessRequest>());
        std::this_thread::sleep_for(1600ms);  // the security delay
        send(host::core::command::Accept{access::PermissionSet::all()});
        ASSERT_TRUE(until<ev::SessionStarted>());
    }
    // The roster once it holds `count` participants.
    std::optional<ev::RosterChanged> roster_of(std::size_t count) {
        std::optional<ev::RosterChanged> roster;
        while ((roster = until<ev::RosterChanged>()) && roster->participants.size() < count) {
        }
        return roster;
    }

    std::future<std::string> controller(const std::string& name, std::vector<std::string> extra = {}) {
        auto args = test::controller_command(*started->handle.direct_port, password,
                                             {"--name", name, "--timeout", "15", "--until-closed"});
        for (auto& a : extra) args.push_back(std::move(a));
        return std::async(std::launch::async, run_program, std::move(args));
    }
};

TEST(ConsentOverTcp, AcceptedReplyComesOnlyAfterTheAcceptAndNotInsideTheDelay) {
    Shell shell;
    auto output = shell.controller("Tech");
    auto asked = shell.until<ev::AccessRequest>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->request.name, "Tech");
    EXPECT_EQ(asked->request.label, "127.0.0.1");

    shell.send(host::core::command::Accept{access::PermissionSet::all()});
    auto early = shell.until<ev::AcceptTooEarly>();
    ASSERT_TRUE(early);
    EXPECT_GT(early->remaining, 0ms);
    // The security delay is time itself: nothing to await but its end.
    std::this_thread::sleep_for(early->remaining + 50ms);

    const double accepted_at = monotonic_now();
    shell.send(host::core::command::Accept{access::PermissionSet::all()});
    auto started = shell.until<ev::SessionStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->name, "Tech");
    auto roster = shell.until<ev::RosterChanged>();
    ASSERT_TRUE(roster);
    ASSERT_EQ(roster->participants.size(), 1u);
    EXPECT_EQ(roster->participants[0].name, "Tech");

    // The local user ends the session: it ends with that reason and the controller is let go.
    shell.send(host::core::command::StopSession{});
    auto ended = shell.until<ev::SessionEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, host::core::SessionEndReason::StoppedOnHost);
    EXPECT_TRUE(ended->show_recap);

    const std::string text = output.get();
    EXPECT_NE(text.find("\"outcome\": \"accepted\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"waited\": true"), std::string::npos) << text;
    EXPECT_GE(number_after(text, "result_at"), accepted_at) << text;
    EXPECT_NE(text.find("\"ended\": \"closed\""), std::string::npos) << text;
}

TEST(ConsentOverTcp, RefusalReachesTheControllerAsDeniedByUser) {
    Shell shell;
    auto output = shell.controller("Tech");
    ASSERT_TRUE(shell.until<ev::AccessRequest>());
    shell.send(host::core::command::Refuse{});
    const std::string text = output.get();
    EXPECT_NE(text.find("\"outcome\": \"refused\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"reason\": 2,"), std::string::npos) << text;

    // The host is free again: the next controller is asked for, not let in.
    auto second = shell.controller("Other");
    auto asked = shell.until<ev::AccessRequest>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->request.name, "Other");
    shell.send(host::core::command::StopSession{});
    const std::string second_text = second.get();
    EXPECT_EQ(second_text.find("\"outcome\": \"accepted\""), std::string::npos) << second_text;
}

// A connection from the rendezvous side (the test plays the connection handler: its own
// listener, a "device:" label) asks the local user with the six words that the controller
// derives from the same handshake; a direct connection carries none (its address is shown).
TEST(ConsentOverTcp, ARequestThroughTheServiceCarriesTheWordsTheControllerSees) {
    Shell shell;
    namespace ip = boost::asio::ip;
    ip::tcp::acceptor acceptor(shell.rt.context(), ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    auto args = test::controller_command(acceptor.local_endpoint().port(), shell.password,
                                         {"--name", "Tech", "--timeout", "15"});
    auto output = std::async(std::launch::async, run_program, std::move(args));
    ip::tcp::socket socket(shell.rt.context());
    acceptor.accept(socket);
    host::net::IncomingConnection connection;
    connection.label = "127.0.0.1";
    connection.device_label = "device:5b2c6f7e00004000800000000000000a";
    connection.transport = host::net::make_tcp_transport(std::move(socket));
    ASSERT_TRUE(host::net::offer_connection(shell.started->handle.inbox, std::move(connection)));

    auto asked = shell.until<ev::AccessRequest>();
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->request.words.size(), 6u);
    shell.send(host::core::command::Refuse{});
    const std::string text = output.get();
    std::string words = "\"words\": [";
    for (const auto& w : asked->request.words) words += (words.back() == '[' ? "\"" : ", \"") + w + "\"";
    EXPECT_NE(text.find(words + "]"), std::string::npos) << words << "\n" << text;

    auto direct = shell.controller("Direct");
    auto asked_direct = shell.until<ev::AccessRequest>();
    ASSERT_TRUE(asked_direct);
    EXPECT_TRUE(asked_direct->request.words.empty());
    shell.send(host::core::command::Refuse{});
    (void)direct.get();
}

TEST(ConsentOverTcp, StopWhileTheRequestWaitsEndsItWithTheStopReason) {
    Shell shell;
    auto output = shell.controller("Tech");
    ASSERT_TRUE(shell.until<ev::AccessRequest>());
    shell.send(host::core::command::StopSession{});
    auto ended = shell.until<ev::SessionEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, host::core::SessionEndReason::StoppedOnHost);
    EXPECT_FALSE(ended->show_recap);
    const std::string text = output.get();
    // Whether the session saw the stop or the dropped answer first, it ends without letting
    // the controller in.
    EXPECT_EQ(text.find("\"outcome\": \"accepted\""), std::string::npos) << text;
    EXPECT_TRUE(text.find("\"error\": \"closed\"") != std::string::npos ||
                text.find("\"outcome\": \"refused\"") != std::string::npos)
        << text;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string text_after(const std::string& text, const std::string& key) {
    const auto at = text.find("\"" + key + "\": \"");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 5;
    return text.substr(start, text.find('"', start) - start);
}

TEST(ConsentOverTcp, SecondControllerJoinsVisiblyChatsAndIsRemoved) {
    Shell shell;
    auto first = shell.controller("Tech", {"--expect", "30"});
    shell.accept_first();

    // A further controller with the password joins once the person at the computer, asked as
    // for the first one, lets it watch; the roster shows it.
    auto second = shell.controller("Second", {"--send", R"(30:{"t":"msg","id":"b1","text":"bonjour","at":1})"});
    auto join = shell.until<ev::JoinRequest>();
    ASSERT_TRUE(join);
    EXPECT_EQ(join->request.name, "Second");
    EXPECT_EQ(join->request.label, "127.0.0.1");
    shell.send(host::core::command::AnswerJoin{host::core::JoinDecision::View});
    auto roster = shell.roster_of(2);
    ASSERT_TRUE(roster);
    ASSERT_EQ(roster->participants.size(), 2u);
    EXPECT_EQ(roster->participants[0].name, "Tech");
    EXPECT_TRUE(roster->participants[0].is_controller);
    EXPECT_EQ(roster->participants[1].name, "Second");
    EXPECT_FALSE(roster->participants[1].is_controller);
    const std::string second_id = roster->participants[1].id;

    // The second controller's line reaches the first one, naming its writer, and the window.
    auto line = shell.until<ev::ChatMessage>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->message.text, "bonjour");

    shell.send(host::core::command::Kick{second_id});
    const std::string second_text = second.get();
    EXPECT_NE(second_text.find("\"outcome\": \"accepted\""), std::string::npos) << second_text;
    EXPECT_NE(second_text.find("\"ended\": \"closed\""), std::string::npos) << second_text;

    shell.send(host::core::command::StopSession{});
    const std::string first_text = first.get();
    const std::string chat = from_hex(text_after(first_text, "body_hex"));
    EXPECT_NE(chat.find("\"text\":\"bonjour\""), std::string::npos) << first_text;
    EXPECT_NE(chat.find("\"from\":\"" + second_id + "\""), std::string::npos) << chat;
    EXPECT_NE(chat.find("\"name\":\"Second\""), std::string::npos) << chat;
}

std::string to_hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// A line that fits what a chat message may carry from its writer, but not once the host names its
// writer for the others: 4,096 characters in 16,383 bytes.
std::string line_too_long_to_relay(const std::string& id) {
    std::string text;
    for (int i = 0; i < 4083; ++i) text += "\xF0\x9F\x98\x80";
    text.append(13, 'a');
    const std::string line = R"({"t":"msg","id":")" + id + R"(","text":")" + text + R"(","at":1})";
    EXPECT_EQ(line.size(), 16'383u);
    return line;
}

// A joiner's line too long to relay is refused: its writer is not told it arrived, and neither
// the window nor the other controller sees it. The line after it goes through.
TEST(ConsentOverTcp, ChatLineTooLongToRelayIsRefusedNotAcknowledged) {
    Shell shell;
    auto first = shell.controller("Tech", {"--expect", "30"});
    shell.accept_first();

    const std::string long_line = line_too_long_to_relay("b1");
    const std::string short_line = R"({"t":"msg","id":"b2","text":"bonjour","at":2})";
    const std::string long_ack = to_hex(R"({"t":"ack","id":"b1"})");
    const std::string short_ack = to_hex(R"({"t":"ack","id":"b2"})");
    auto second = shell.controller("Second", {"--send-hex", "30:" + to_hex(long_line), "--send", "30:" + short_line,
                                              "--collect", "20", "--collect-until", "30:" + short_ack});
    ASSERT_TRUE(shell.until<ev::JoinRequest>());
    shell.send(host::core::command::AnswerJoin{host::core::JoinDecision::View});
    auto roster = shell.roster_of(2);
    ASSERT_TRUE(roster);
    ASSERT_EQ(roster->participants.size(), 2u);

    auto line = shell.until<ev::ChatMessage>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->message.id, "b2") << "the window shows the refused line";

    shell.send(host::core::command::Kick{roster->participants[1].id});
    const std::string second_text = second.get();
    EXPECT_NE(second_text.find(short_ack), std::string::npos) << second_text;
    EXPECT_EQ(second_text.find(long_ack), std::string::npos) << "the refused line was acknowledged";

    shell.send(host::core::command::StopSession{});
    const std::string first_text = first.get();
    const std::string chat = from_hex(text_after(first_text, "body_hex"));
    EXPECT_NE(chat.find(R"("id":"b2")"), std::string::npos) << chat.substr(0, 200);
}

// The same line from a controller alone in the session (it sends once its roster has come):
// nobody would get a copy, so it is acknowledged and the person at the computer reads it.
TEST(ConsentOverTcp, ChatLineTooLongToRelayFromAControllerAloneIsAcknowledged) {
    Shell shell;
    const std::string long_line = line_too_long_to_relay("a1");
    const std::string long_ack = to_hex(R"({"t":"ack","id":"a1"})");
    auto alone = shell.controller("Tech", {"--wait-for", "36", "--send-hex", "30:" + to_hex(long_line), "--collect",
                                           "20", "--collect-until", "30:" + long_ack});
    shell.accept_first();

    auto line = shell.until<ev::ChatMessage>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->message.id, "a1");
    EXPECT_EQ(line->message.text.size(), 16'345u);

    shell.send(host::core::command::StopSession{});
    const std::string text = alone.get();
    EXPECT_NE(text.find(long_ack), std::string::npos) << text.substr(0, 400);
}

}  // namespace
}  // namespace zanur
