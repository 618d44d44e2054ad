// The host side of the secure channel against the independent Python controller over
// loopback TCP: handshake, proofs, records both ways and the verification words.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexo/channel/auth.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "vexo/channel/channel_fixture.hpp"
#include "vexo/channel/handshake.hpp"
#include "vexo/channel/records.hpp"
#include "vexo/channel/sas.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

extern char** environ;

namespace zanur::vexo::channel {
namespace {

using namespace test_fixture;
using messages::MessageCode;
using namespace std::chrono_literals;

constexpr int io_timeout_seconds = 10;
const std::string default_password = "correct horse";

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The controller process, its standard output read once it has ended.
struct ControllerProcess {
    pid_t pid = -1;
    Fd out;

    static ControllerProcess start(int port, std::vector<std::string> extra) {
        std::vector<std::string> args = {"/usr/bin/python3", ZANUR_SOURCE_DIR "/tests/peers/vexo_controller.py",
                                         "--connect", "127.0.0.1:" + std::to_string(port), "--timeout",
                                         std::to_string(io_timeout_seconds)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        ControllerProcess p;
        EXPECT_EQ(posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        p.out = Fd(pipe_fds[0]);
        return p;
    }

    // Its JSON report; the process is killed if it outlives the deadline.
    boost::json::object finish() {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * io_timeout_seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pollfd pfd{out.fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::read(out.fd, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        // Wait for the exit through a process descriptor, bounded by the same deadline.
        int status = 0;
        Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{pidfd.fd, POLLIN, 0};
        if (pidfd.fd < 0 || left <= 0ms || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "controller did not end in time";
        }
        ::waitpid(pid, &status, 0);
        boost::system::error_code ec;
        auto value = boost::json::parse(text, ec);
        if (ec || !value.is_object()) {
            ADD_FAILURE() << "controller output: " << text;
            return {};
        }
        return value.as_object();
    }
};

struct Listener {
    Fd fd;
    int port = 0;

    Listener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd.fd, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }

    std::optional<Fd> accept() {
        pollfd pfd{fd.fd, POLLIN, 0};
        if (::poll(&pfd, 1, io_timeout_seconds * 1000) <= 0) return std::nullopt;
        Fd conn(::accept4(fd.fd, nullptr, nullptr, SOCK_CLOEXEC));
        timeval tv{io_timeout_seconds, 0};
        ::setsockopt(conn.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return conn;
    }
};

struct HostOptions {
    std::string password = default_password;
    std::optional<std::string> accepted_ticket;  // the unattended ticket this host still honours
    std::optional<DeviceSigner> device;
    bool corrupt_signature = false;
    std::optional<std::uint8_t> refusal;         // refuse with this reason in place of the ServerHello
    bool replay_to_controller = false;
};

struct HostResult {
    bool accepted = false;
    std::string name;
    std::optional<SasCode> sas;
    std::optional<VexoError> error;  // the first protocol error the host saw
    int echoed = 0;
    bool controller_said_goodbye = false;
};

// A small host: the handshake and authentication as the peer session runs them, then an
// echo service for code 20 until the controller leaves or a record fails.
class HostHarness {
public:
    HostHarness(Fd conn, const HostOptions& options) : conn_(std::move(conn)), options_(options) {}

    HostResult run() {
        HostResult result;
        auto first = next_frame();
        if (!first || first->type != static_cast<std::uint8_t>(FrameType::ClientHello)) return result;
        if (options_.refusal) {
            send_frame(FrameType::Refusal, Bytes{*options_.refusal});
            return result;
        }
        HandshakeState state;
        state.identity = identity_;
        SequenceRandom salt_source(0x61);
        state.verifier = std::make_shared<const PasswordVerifier>(
            *make_verifier(bytes_of(options_.password), salt_source));
        OsRandom random;
        auto hello = accept_client_hello(state, first->payload, random);
        if (!hello) {
            result.error = hello.error();
            return result;
        }
        if (options_.corrupt_signature) (*hello)[150] ^= 0x01;
        if (options_.device) {
            const auto proof = sign_host_binding(*options_.device, identity_->public_key);
            send_frame(FrameType::HostBinding, proof);
        }
        send_frame(FrameType::ServerHello, *hello);
        keys_ = *host_channel_keys(state);

        auto auth_record = next_message(result);
        if (!auth_record) return result;
        const ByteView body = ByteView(*auth_record).subspan(1);
        AuthOutcome outcome;
        std::uint8_t refusal_reason = 1;  // BadPassword
        if ((*auth_record)[0] == static_cast<std::uint8_t>(MessageCode::Authentication)) {
            auto checked = check_auth(state, body);
            if (!checked) {
                result.error = checked.error();
                return result;
            }
            outcome = std::move(*checked);
        } else if ((*auth_record)[0] == static_cast<std::uint8_t>(MessageCode::UnattendedAuthentication)) {
            auto parsed = parse_unattended_auth(body);
            if (!parsed) {
                result.error = parsed.error();
                return result;
            }
            auto checked = check_unattended_auth(state, *parsed);
            outcome = std::move(*checked);
            if (outcome.accepted && parsed->ticket != options_.accepted_ticket) {
                outcome.accepted = false;
                outcome.server_proof.reset();
                refusal_reason = 9;  // TicketRejected
            }
        } else {
            return result;
        }
        result.name = outcome.display_name;
        result.accepted = outcome.accepted;
        std::array<std::uint8_t, 32> proof{};
        if (outcome.server_proof) std::copy_n(outcome.server_proof->data(), 32, proof.begin());
        send_message(MessageCode::AuthenticationResult,
                     messages::encode_auth_reply(outcome.accepted, outcome.accepted ? 0 : refusal_reason,
                                                 outcome.accepted ? &proof : nullptr));
        wipe(proof);
        if (!outcome.accepted) return result;
        result.sas = sas::derive(state.transcript);
        reader_.max_payload = max_payload_after_auth;

        if (options_.replay_to_controller) {
            Bytes plain;
            push_message(static_cast<std::uint8_t>(MessageCode::Control), bytes_of("once"), plain);
            Bytes frame;
            (void)seal_record(keys_, plain, frame);
            send_raw(frame);
            send_raw(frame);
        }
        for (;;) {
            auto message = next_message(result);
            if (!message) break;
            if ((*message)[0] == static_cast<std::uint8_t>(MessageCode::Goodbye)) {
                result.controller_said_goodbye = true;
                break;
            }
            if ((*message)[0] == static_cast<std::uint8_t>(MessageCode::Control)) {
                send_message(MessageCode::Control, ByteView(*message).subspan(1));
                ++result.echoed;
            }
        }
        return result;
    }

    std::shared_ptr<const HostIdentity> identity_ = test_identity(0x77);

private:
    std::optional<Frame> next_frame() {
        for (;;) {
            auto frame = decode_frame(reader_);
            if (!frame) return std::nullopt;
            if (frame->has_value()) return std::move(**frame);
            std::uint8_t buf[65536];
            const ssize_t n = ::recv(conn_.fd, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            reader_.append(ByteView(buf, static_cast<std::size_t>(n)));
        }
    }

    std::optional<Bytes> next_message(HostResult& result) {
        auto frame = next_frame();
        if (!frame || frame->type != static_cast<std::uint8_t>(FrameType::Sealed)) return std::nullopt;
        auto plain = open(keys_, frame->payload);
        if (!plain) {
            result.error = plain.error();
            return std::nullopt;
        }
        if (plain->empty()) return std::nullopt;
        return std::move(*plain);
    }

    void send_raw(ByteView bytes) { ::send(conn_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    void send_frame(FrameType type, ByteView payload) {
        Bytes out;
        (void)encode_frame(static_cast<std::uint8_t>(type), payload, out);
        send_raw(out);
    }

    void send_message(MessageCode code, ByteView body) {
        Bytes plain, out;
        push_message(static_cast<std::uint8_t>(code), body, plain);
        ASSERT_TRUE(seal_record(keys_, plain, out).ok());
        send_raw(out);
    }

    Fd conn_;
    HostOptions options_;
    FrameReader reader_;
    ChannelKeys keys_;
};

struct SessionRun {
    HostResult host;
    boost::json::object controller;
    std::string identity_fingerprint;
};

SessionRun run_session(const HostOptions& options, std::vector<std::string> controller_args) {
    Listener listener;
    auto process = ControllerProcess::start(listener.port, std::move(controller_args));
    SessionRun run;
    if (auto conn = listener.accept()) {
        HostHarness harness(std::move(*conn), options);
        run.identity_fingerprint = harness.identity_->fingerprint;
        run.host = harness.run();
    } else {
        ADD_FAILURE() << "the controller never connected";
    }
    run.controller = process.finish();
    return run;
}

std::string str(const boost::json::object& o, const char* key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::vector<std::string> words_of(const boost::json::object& o) {
    std::vector<std::string> out;
    if (const auto* v = o.if_contains("words"); v && v->is_array()) {
        for (const auto& w : v->as_array()) out.emplace_back(w.as_string());
    }
    return out;
}

TEST(ControllerE2E, RightPasswordGivesTheSameWordsAndRecordsFlowBothWays) {
    DeviceId device_id{};
    device_id.fill(0xD1);
    HostOptions options;
    options.device = new_device_signer(device_id, filled_key(0x3C));
    const auto device_public = options.device->signing_key.public_key();
    const SessionRun run = run_session(options, {"--password", default_password, "--name", " Tech\x01nicien ", "--echo", "bonjour",
                                          "--echo", "{\"k\":1}", "--goodbye", "--device-public",
                                          to_hex(device_public), "--device-id", to_hex(device_id)});
    ASSERT_EQ(str(run.controller, "outcome"), "accepted") << boost::json::serialize(run.controller);
    EXPECT_TRUE(run.host.accepted);
    EXPECT_FALSE(run.host.error.has_value());
    EXPECT_EQ(run.host.name, "Technicien");

    // Both people see the same six words and the same code.
    ASSERT_TRUE(run.host.sas.has_value());
    const std::vector<std::string> host_words(run.host.sas->words.begin(), run.host.sas->words.end());
    EXPECT_EQ(words_of(run.controller), host_words);
    EXPECT_EQ(str(run.controller, "code"), run.host.sas->code);
    EXPECT_EQ(str(run.controller, "code_grouped"), sas::group_code(run.host.sas->code));

    const auto& hello = run.controller.at("hello").as_object();
    EXPECT_EQ(hello.at("iterations").as_int64(), 120'000);
    EXPECT_EQ(str(hello, "fingerprint"), run.identity_fingerprint);
    EXPECT_TRUE(hello.at("binding_checked").as_bool());

    const auto& echoes = run.controller.at("echoes").as_array();
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_EQ(str(echoes[0].as_object(), "body"), "bonjour");
    EXPECT_EQ(str(echoes[1].as_object(), "body"), "{\"k\":1}");
    EXPECT_EQ(run.host.echoed, 2);
    EXPECT_TRUE(run.host.controller_said_goodbye);
}

TEST(ControllerE2E, WrongPasswordIsRefusedWithoutAProof) {
    const SessionRun run = run_session({}, {"--password", "wrong horse"});
    EXPECT_EQ(str(run.controller, "outcome"), "refused") << boost::json::serialize(run.controller);
    EXPECT_EQ(run.controller.at("reason").as_int64(), 1);
    EXPECT_FALSE(run.host.accepted);
    EXPECT_FALSE(run.host.sas.has_value());
}

TEST(ControllerE2E, UnattendedTicketAcceptedOnlyWhileTheHostHonoursIt) {
    HostOptions options;
    options.password = "unattended secret";
    options.accepted_ticket = "tk_2f9a-01";
    const SessionRun ok = run_session(options, {"--ticket", "tk_2f9a-01", "--password", "unattended secret", "--echo", "x"});
    EXPECT_EQ(str(ok.controller, "outcome"), "accepted") << boost::json::serialize(ok.controller);
    EXPECT_TRUE(ok.host.accepted);
    ASSERT_TRUE(ok.host.sas.has_value());
    EXPECT_EQ(str(ok.controller, "code"), ok.host.sas->code);

    const SessionRun wrong_secret = run_session(options, {"--ticket", "tk_2f9a-01", "--password", "guess"});
    EXPECT_EQ(str(wrong_secret.controller, "outcome"), "refused");
    EXPECT_FALSE(wrong_secret.host.accepted);

    options.accepted_ticket = "tk_other";
    const SessionRun stale = run_session(options, {"--ticket", "tk_2f9a-01", "--password", "unattended secret"});
    EXPECT_EQ(str(stale.controller, "outcome"), "refused");
    EXPECT_EQ(stale.controller.at("reason").as_int64(), 9);
}

TEST(ControllerE2E, ReplayedOrReorderedRecordsFromTheControllerFailToOpen) {
    for (const char* tamper : {"replay", "reorder"}) {
        const SessionRun run = run_session({}, {"--password", default_password, "--tamper", tamper});
        EXPECT_EQ(str(run.controller, "tamper_sent"), tamper) << boost::json::serialize(run.controller);
        EXPECT_EQ(str(run.controller, "ended"), "closed");
        ASSERT_TRUE(run.host.error.has_value()) << tamper;
        EXPECT_EQ(*run.host.error, VexoError::aead_failure());
        // A replay lets the first copy through; a reordered pair fails at once.
        EXPECT_EQ(run.host.echoed, std::string(tamper) == "replay" ? 1 : 0);
    }
}

// A host that breaks the protocol in one way each, and what the controller makes of it: a record
// replayed to it fails to open, a forged ServerHello signature is refused before any session, and
// a refusal frame in place of the ServerHello carries its reason (5, busy).
TEST(ControllerE2E, TheControllerCatchesWhatTheHostGetsWrong) {
    struct Case {
        const char* name;
        void (*break_host)(HostOptions&);
        std::vector<std::string> controller_args;
        const char* field;  // of the controller's report
        const char* value;
        std::optional<std::int64_t> reason;
    };
    const Case cases[] = {
        {"replayed record", [](HostOptions& o) { o.replay_to_controller = true; }, {"--receive", "2"}, "error",
         "aead_failure", std::nullopt},
        {"forged signature", [](HostOptions& o) { o.corrupt_signature = true; }, {}, "error", "bad_host_signature",
         std::nullopt},
        {"refusal frame", [](HostOptions& o) { o.refusal = 5; }, {}, "outcome", "refusal_frame", 5},
    };
    for (const Case& c : cases) {
        HostOptions options;
        c.break_host(options);
        std::vector<std::string> args{"--password", default_password};
        args.insert(args.end(), c.controller_args.begin(), c.controller_args.end());
        const SessionRun run = run_session(options, args);
        EXPECT_EQ(str(run.controller, c.field), c.value) << c.name << ": " << boost::json::serialize(run.controller);
        if (c.reason) {
            EXPECT_EQ(run.controller.at("reason").as_int64(), *c.reason) << c.name;
        }
        if (options.corrupt_signature) {
            EXPECT_FALSE(run.host.accepted) << c.name;
        }
    }
}

}  // namespace
}  // namespace zanur::vexo::channel
