#include "vexo-webrtc/browser_peer_support.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

extern char** environ;

namespace zanur::webrtc::test {
namespace {

bool read_request(int fd, std::string& method, std::string& path, std::string& body) {
    std::string data;
    char buf[65536];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        header_end = data.find("\r\n\r\n");
    }
    std::istringstream head(data.substr(0, header_end));
    head >> method >> path;
    std::size_t length = 0;
    std::string line;
    while (std::getline(head, line)) {
        if (line.size() > 15 && (line.compare(0, 15, "Content-Length:") == 0 || line.compare(0, 15, "content-length:") == 0)) {
            length = std::strtoul(line.c_str() + 15, nullptr, 10);
        }
    }
    body = data.substr(header_end + 4);
    while (body.size() < length) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

void reply(int fd, const std::string& type, const std::string& body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    const std::string all = head + body;
    std::size_t at = 0;
    while (at < all.size()) {
        const auto n = ::send(fd, all.data() + at, all.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace

BrowserPeer::BrowserPeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    server_ = std::jthread([this] { serve(); });

    char profile[] = "/tmp/webrtc-chromium-XXXXXX";
    if (!::mkdtemp(profile)) return;
    profile_ = profile;
    std::vector<std::string> args = {
        "/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
        "--disable-dev-shm-usage", "--user-data-dir=" + profile_, "--allow-loopback-in-peer-connection",
        "--disable-features=WebRtcHideLocalIpsWithMdns", "--remote-debugging-port=0",
        "http://127.0.0.1:" + std::to_string(port_) + "/"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, so that freeze() reaches every process
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ) == 0) chromium_pid_ = pid;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
}

BrowserPeer::~BrowserPeer() {
    if (chromium_pid_ > 0) {
        ::kill(-chromium_pid_, SIGCONT);
        ::kill(-chromium_pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(chromium_pid_, nullptr, WNOHANG) == chromium_pid_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (i == 99) {
                ::kill(-chromium_pid_, SIGKILL);
                ::waitpid(chromium_pid_, nullptr, 0);
            }
        }
        ::kill(-chromium_pid_, SIGKILL);  // helpers of the group that outlived the browser
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    server_ = {};
    connections_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (!profile_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
    }
}

void BrowserPeer::serve() {
    for (;;) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
        });
    }
}

void BrowserPeer::handle(int fd) {
    std::string method, path, body;
    if (!read_request(fd, method, path, body)) return;
    if (method == "GET" && (path == "/" || path == "/index.html")) {
        std::ifstream page(std::string(ZANUR_SOURCE_DIR) + "/tests/peers/webrtc_page/index.html");
        std::stringstream text;
        text << page.rdbuf();
        reply(fd, "text/html; charset=utf-8", text.str());
    } else if (path == "/next") {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stopping_ || !orders_.empty(); });
        std::string order = R"({"op":"none"})";
        if (!orders_.empty()) {
            order = std::move(orders_.front());
            orders_.pop_front();
        }
        lock.unlock();
        reply(fd, "application/json", order);
    } else if (path == "/offer") {
        std::unique_lock lock(mutex_);
        offers_.push_back(body);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return stopping_ || !answers_.empty(); });
        std::string answer;
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        lock.unlock();
        reply(fd, "application/sdp", answer);
    } else if (path == "/event") {
        boost::system::error_code ec;
        auto value = boost::json::parse(body, ec);
        {
            std::lock_guard lock(mutex_);
            if (!ec && value.is_object()) events_.push_back(value.as_object());
        }
        changed_.notify_all();
        reply(fd, "text/plain", "ok");
    } else {
        reply(fd, "text/plain", "");
    }
}

void BrowserPeer::order(std::string json) {
    {
        std::lock_guard lock(mutex_);
        orders_.push_back(std::move(json));
    }
    changed_.notify_all();
}

std::optional<std::string> BrowserPeer::take_offer(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !offers_.empty(); })) return std::nullopt;
    auto offer = std::move(offers_.front());
    offers_.pop_front();
    return offer;
}

void BrowserPeer::give_answer(std::string sdp) {
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(sdp));
    }
    changed_.notify_all();
}

std::optional<boost::json::object> BrowserPeer::take_event(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
}

void BrowserPeer::freeze() {
    if (chromium_pid_ > 0) ::kill(-chromium_pid_, SIGSTOP);
}

void BrowserPeer::thaw() {
    if (chromium_pid_ > 0) ::kill(-chromium_pid_, SIGCONT);
}

}  // namespace zanur::webrtc::test
