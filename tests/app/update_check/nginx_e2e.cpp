// A 20 MiB update downloaded from nginx over TLS, through a relay that cuts the first
// connection part-way: the installer resumes with Range and If-Range and nginx answers 206.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "app/update_check/install.hpp"
#include "app/update_check/manifest.hpp"
#include "app/update_check/update_server.hpp"
#include "fixtures/eventually.hpp"

namespace zanur::update_check {
namespace {

namespace fs = std::filesystem;
using rendezvous::test::read_file;
using rendezvous::test::TempDir;
using rendezvous::test::write_file;

constexpr const char* nginx_binary = "/usr/sbin/nginx";

int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Whether a TCP connection to `port` on the loopback address is taken.
bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool taken = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return taken;
}

// A child process with its standard input on a pipe (closing it ends the relay) and its
// first output line read.
struct Child {
    int pid = -1;
    int stdin_fd = -1;
    std::string first_line;
    void start(std::vector<std::string> args, bool read_line) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_fd = in[1];
        pollfd p{out[0], POLLIN, 0};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_line && first_line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[128];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            first_line.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
    }
    ~Child() {
        if (stdin_fd >= 0) close(stdin_fd);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(UpdateNginxE2e, TwentyMebibytesResumedAfterACut) {
    if (!fs::exists(nginx_binary)) GTEST_SKIP() << "nginx is not installed (scripts/deps/app.txt)";
    TempDir dir;
    update_test::TestPki pki(dir);
    fs::create_directories(dir.path() / "files");
    fs::create_directories(dir.path() / "tmp");
    std::mt19937 gen(11);
    std::string asset(20u << 20, '\0');
    for (auto& c : asset) c = static_cast<char>(gen());
    write_file((dir.path() / "files" / "ZanurSupport.exe").string(), asset);

    const int nginx_port = free_port();
    const std::string d = dir.path().string();
    std::ostringstream conf;
    conf << "daemon off; master_process off; worker_processes 1; pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format ranges '$status \"$http_range\" \"$http_if_range\" $body_bytes_sent';\n"
         << "  access_log " << d << "/access.log ranges;\n"
         << "  client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp; fastcgi_temp_path " << d
         << "/tmp; uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d << "/tmp;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << nginx_port << " ssl;\n"
         << "    server_name localhost;\n"
         << "    ssl_certificate " << pki.server_cert << "; ssl_certificate_key " << pki.server_key << ";\n"
         << "    root " << d << "/files;\n"
         << "  }\n"
         << "}\n";
    write_file(dir / "nginx.conf", conf.str());
    Child nginx;
    nginx.start({nginx_binary, "-e", dir / "error.log", "-c", dir / "nginx.conf"}, false);
    Child cutter;
    cutter.start({"/usr/bin/python3", ZANUR_SOURCE_DIR "/tests/peers/tcp_cutter.py", "--target",
                  std::to_string(nginx_port), "--cut-after", std::to_string(7u << 20)},
                 true);
    ASSERT_EQ(cutter.first_line.rfind("port ", 0), 0u) << cutter.first_line;
    const std::string host = "localhost:" + std::to_string(std::stoi(cutter.first_line.substr(5)));
    // Ready once nginx takes connections (a direct one: the relay's first is the cut one).
    ASSERT_TRUE(zanur::test::eventually([&] { return accepts(nginx_port); })) << read_file(dir / "error.log");

    const fs::path exe = dir.path() / "app" / "ZanurSupport.exe";
    fs::create_directories(exe.parent_path());
    write_file(exe.string(), "old");
    fs::permissions(exe, fs::perms(0755));
    InstallJob job;
    job.offer = UpdateOffer{"1.0.42", "https://" + host + "/",
                            Asset{"https://" + host + "/ZanurSupport.exe",
                                  sha256_hex({reinterpret_cast<const std::uint8_t*>(asset.data()), asset.size()}),
                                  asset.size()}};
    job.executable = exe;
    job.cancel = std::make_shared<std::atomic<std::uint8_t>>(install_running);
    std::vector<InstallMessage> messages;
    std::vector<std::string> lines;
    job.send = [&](InstallMessage m) { messages.push_back(std::move(m)); };
    job.write_line = [&](std::string_view l) { lines.emplace_back(l); };
    job.source.host = host;
    job.source.tls = pki.client_tls();
    job.timing.wait_unit = std::chrono::milliseconds(200);
    DownloadMemory memory;
    job.memory = &memory;
    install_update(std::move(job));

    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(std::get<Finished>(messages.back()).outcome, (InstallOutcome{InstallOutcome::Kind::Installed, {}}))
        << std::get<Finished>(messages.back()).outcome.text;
    EXPECT_EQ(read_file(exe.string()), asset);
    EXPECT_EQ(read_file((exe.string() + ".old")), "old");
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[zanur] mise à jour : reprise à ", 0), 0u) << lines[0];

    // nginx's log: a whole answer cut short, then the rest for the validator sent back.
    std::istringstream log(read_file(dir / "access.log"));
    std::vector<std::string> entries;
    for (std::string line; std::getline(log, line);) entries.push_back(line);
    ASSERT_EQ(entries.size(), 2u) << read_file(dir / "access.log");
    EXPECT_EQ(entries[0].rfind("200 \"-\" \"-\"", 0), 0u) << entries[0];
    EXPECT_EQ(entries[1].rfind("206 \"bytes=", 0), 0u) << entries[1];
    EXPECT_NE(entries[1].find("\" \"\\x22"), std::string::npos) << entries[1];  // an entity tag in If-Range
}

}  // namespace
}  // namespace zanur::update_check
