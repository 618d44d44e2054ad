// Session messages through the sealed channel: the independent Python controller sends a
// control object, an input event, clipboard text, file requests, chat and a drawing; a small
// host decodes each record with the session-message decoders, answers the file requests, and
// the controller reads those replies with its own JSON reader.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vexo/messages/binary_messages.hpp"
#include "vexo/channel/channel_fixture.hpp"
#include "vexo/messages/chat.hpp"
#include "vexo/messages/control.hpp"
#include "vexo/channel/auth.hpp"
#include "vexo/messages/file_paths.hpp"
#include "vexo/messages/files.hpp"
#include "vexo/channel/handshake.hpp"
#include "vexo/messages/input.hpp"
#include "vexo/channel/records.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

extern char** environ;

namespace zanur::vexo::messages {
namespace {

using namespace channel::test_fixture;
constexpr int io_timeout_seconds = 10;
const std::string password = "mot de passe";

std::string hex(std::string_view s) {
    return to_hex(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// What the host made of the controller's records.
struct Decoded {
    std::optional<ControlMessage> control;
    std::optional<InputEvent> input;
    std::optional<std::string> clipboard;
    std::vector<Result<files::FileRequest, VexoError>> file_requests;
    std::optional<ChatMessage> chat;
    std::optional<InputEvent> drawing;
    bool goodbye = false;
    std::optional<VexoError> error;
};

class MessageHost {
public:
    explicit MessageHost(int fd) : fd_(fd) {}

    Decoded run() {
        Decoded d;
        auto hello = next_frame();
        if (!hello) return d;
        channel::HandshakeState state;
        state.identity = test_identity(0x42);
        state.verifier = test_verifier(password);
        OsRandom random;
        auto server_hello = channel::accept_client_hello(state, hello->payload, random);
        if (!server_hello) return fail(d, server_hello.error());
        send_frame(channel::FrameType::ServerHello, *server_hello);
        keys_ = *channel::host_channel_keys(state);
        auto auth = next_message(d);
        if (!auth || (*auth)[0] != static_cast<std::uint8_t>(messages::MessageCode::Authentication)) return d;
        auto outcome = channel::check_auth(state, ByteView(*auth).subspan(1));
        if (!outcome || !outcome->accepted) return d;
        std::array<std::uint8_t, 32> proof{};
        std::copy_n(outcome->server_proof->data(), 32, proof.begin());
        send_message(messages::MessageCode::AuthenticationResult, encode_auth_reply(true, 0, &proof));
        reader_.max_payload = channel::max_payload_after_auth;

        while (auto m = next_message(d)) {
            const ByteView body = ByteView(*m).subspan(1);
            switch (static_cast<messages::MessageCode>((*m)[0])) {
                case messages::MessageCode::Control:
                    if (auto c = decode_control(body)) d.control = std::move(*c);
                    break;
                case messages::MessageCode::Input:
                    if (auto i = decode_input(body)) d.input = *i;
                    break;
                case messages::MessageCode::Clipboard:
                    if (auto c = decode_clipboard(body)) d.clipboard = *c;
                    break;
                case messages::MessageCode::Chat:
                    if (auto c = decode_chat(body); c && c->has_value()) d.chat = **c;
                    break;
                case messages::MessageCode::Drawing: d.drawing = decode_overlay_input(messages::code_byte(messages::MessageCode::Drawing), body); break;
                case messages::MessageCode::Goodbye: d.goodbye = true; return d;
                default:
                    if ((*m)[0] >= 64 && (*m)[0] <= 69) answer_file_request((*m)[0], body, d);
            }
        }
        return d;
    }

private:
    // A folder listing for a path the rules accept, "invalidPath" otherwise.
    void answer_file_request(std::uint8_t code, ByteView body, Decoded& d) {
        auto request = files::decode_request(code, body);
        d.file_requests.push_back(request);
        if (!request) return;
        const auto* list = std::get_if<files::request::List>(&*request);
        if (!list) return;
        Result<Bytes, VexoError> reply = files::encode_error(list->id, files::FileErrorCode::InvalidPath);
        if (files::check_path(list->path, false)) {
            const std::vector<files::FileEntry> entries = {{"notes \"été\".txt", false, 42, 1700000000123},
                                                           {"photos", true, 0, 0}};
            reply = files::encode_listing(list->id, entries, false, files::ListingExtras{"/", "/", false, "/home", 2147483647});
        }
        send_message(messages::MessageCode::FileReply, *reply);
    }

    Decoded fail(Decoded& d, VexoError e) {
        d.error = e;
        return d;
    }

    std::optional<channel::Frame> next_frame() {
        for (;;) {
            auto frame = channel::decode_frame(reader_);
            if (!frame) return std::nullopt;
            if (frame->has_value()) return std::move(**frame);
            std::uint8_t buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            reader_.append(ByteView(buf, static_cast<std::size_t>(n)));
        }
    }

    std::optional<Bytes> next_message(Decoded& d) {
        auto frame = next_frame();
        if (!frame || frame->type != static_cast<std::uint8_t>(channel::FrameType::Sealed)) return std::nullopt;
        auto plain = channel::open(keys_, frame->payload);
        if (!plain) {
            d.error = plain.error();
            return std::nullopt;
        }
        if (plain->empty()) return std::nullopt;
        return std::move(*plain);
    }

    void send_raw(ByteView bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    void send_frame(channel::FrameType type, ByteView payload) {
        Bytes out;
        (void)channel::encode_frame(static_cast<std::uint8_t>(type), payload, out);
        send_raw(out);
    }

    void send_message(messages::MessageCode code, ByteView body) {
        Bytes plain, out;
        channel::push_message(static_cast<std::uint8_t>(code), body, plain);
        ASSERT_TRUE(channel::seal_record(keys_, plain, out).ok());
        send_raw(out);
    }

    int fd_;
    channel::FrameReader reader_;
    channel::ChannelKeys keys_;
};

// Runs the Python controller against one MessageHost; returns the host's view and the report.
std::pair<Decoded, boost::json::object> run_controller(const std::vector<std::string>& sends, int replies) {
    const int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);

    std::vector<std::string> args = {"/usr/bin/python3", ZANUR_SOURCE_DIR "/tests/vexo/messages/messages_controller.py",
                                     "--connect", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
                                     "--password", password, "--replies", std::to_string(replies),
                                     "--timeout", std::to_string(io_timeout_seconds)};
    for (const auto& s : sends) {
        args.push_back("--send");
        args.push_back(s);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    Decoded decoded;
    pollfd pfd{listen_fd, POLLIN, 0};
    if (::poll(&pfd, 1, io_timeout_seconds * 1000) > 0) {
        const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        timeval tv{io_timeout_seconds, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        decoded = MessageHost(conn).run();
        ::close(conn);
    } else {
        ADD_FAILURE() << "the controller never connected";
    }
    ::close(listen_fd);

    std::string text;
    for (;;) {
        pollfd rp{out[0], POLLIN, 0};
        if (::poll(&rp, 1, io_timeout_seconds * 1000) <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the controller did not finish";
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    boost::system::error_code ec;
    auto report = boost::json::parse(text, ec);
    if (ec || !report.is_object()) {
        ADD_FAILURE() << "controller output: " << text;
        return {std::move(decoded), {}};
    }
    return {std::move(decoded), report.as_object()};
}

std::string record(int code, std::string_view body) { return std::to_string(code) + ":" + hex(body); }

TEST(SessionMessagesE2E, ControllerRecordsAreDecodedAndFileRepliesReadBack) {
    const std::vector<std::string> sends = {
        record(20, R"({"quality":"dataSaver","linkReport":true,"exec":{"id":4,"cmd":"echo hi"},"quic":{"bind":"AAEC"}})"),
        record(18, R"({"t":"ptr","k":"down","x":0.25,"y":1,"b":2,"s":1})"),
        record(19, "copi\xC3\xA9 \xFF!"),
        record(64, R"({"id":7,"path":"/docs"})"),
        record(64, R"({"id":8,"path":"/docs/../../etc"})"),
        record(65, R"({"id":9,"path":"/docs/a","offset":0,"length":0})"),
        record(30, R"({"t":"msg","id":"m1","text":"salut","at":12})"),
        record(22, R"({"op":"add","s":0,"k":"circle","p":[0,0,0.5,0.5]})"),
    };
    auto [host, report] = run_controller(sends, 2);

    EXPECT_FALSE(host.error) << format(*host.error);
    EXPECT_TRUE(host.goodbye);
    ASSERT_TRUE(host.control);
    EXPECT_EQ(host.control->quality, QualityMode::DataSaver);
    EXPECT_TRUE(host.control->link_report);
    EXPECT_EQ(host.control->quic_bind, (Bytes{0, 1, 2}));
    ASSERT_TRUE(host.control->exec);
    EXPECT_EQ(host.control->exec->at("cmd").as_string(), "echo hi");
    ASSERT_TRUE(host.input);
    EXPECT_EQ(*host.input, InputEvent(PointerInput{PointerAction::Down, 2, 1, 0.25, 1.0}));
    EXPECT_EQ(host.clipboard, "copi\xC3\xA9 \xEF\xBF\xBD!");
    ASSERT_EQ(host.file_requests.size(), 3u);
    EXPECT_TRUE(host.file_requests[0].ok());
    EXPECT_TRUE(host.file_requests[1].ok());
    EXPECT_EQ(host.file_requests[2].error(), VexoError::protocol("longueur nulle"));
    ASSERT_TRUE(host.chat);
    EXPECT_EQ(std::get<ChatMsg>(*host.chat).text, "salut");
    ASSERT_TRUE(host.drawing);
    EXPECT_TRUE(std::holds_alternative<DrawShape>(*host.drawing));

    // The controller read both file replies with its own strict JSON reader.
    EXPECT_EQ(boost::json::value_to<std::string>(report["outcome"]), "done");
    const auto& replies = report["replies"].as_array();
    ASSERT_EQ(replies.size(), 2u);
    const auto& listing = replies[0].as_object();
    EXPECT_EQ(listing.at("code").as_int64(), 72);
    EXPECT_EQ(boost::json::serialize(listing.at("keys")),
              R"(["id","ok","entries","more","root","sep","home","maxFile"])");
    const auto& entries = listing.at("json").at("entries").as_array();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at("n").as_string(), "notes \"été\".txt");
    EXPECT_EQ(entries[0].at("m").as_int64(), 1700000000123);
    const auto& refused = replies[1].as_object();
    EXPECT_EQ(boost::json::serialize(refused.at("keys")), R"(["id","ok","err"])");
    EXPECT_EQ(refused.at("json").at("err").as_string(), "invalidPath");
    EXPECT_EQ(refused.at("json").at("id").as_int64(), 8);
}

}  // namespace
}  // namespace zanur::vexo::messages
