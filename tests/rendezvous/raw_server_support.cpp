#include "rendezvous/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zanur::rendezvous::test {

RawServer::RawServer(std::string answer, After after, bool silent) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (pipe(stop_pipe_) != 0) return;
    thread_ = std::thread([this, answer = std::move(answer), after, silent] {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, 30'000) <= 0 || fds[1].revents) return;
        const int conn = accept(listener_, nullptr, nullptr);
        if (conn < 0) return;
        auto wait_readable = [&](int ms) {
            pollfd p[2] = {{conn, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            return poll(p, 2, ms) > 0 && !p[1].revents;
        };
        if (!silent) {
            // Read the head and the body its Content-Length announces.
            for (;;) {
                const auto head_end = request_.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::size_t length = 0;
                    const auto at = request_.find("Content-Length: ");
                    if (at != std::string::npos) length = std::stoul(request_.substr(at + 16));
                    if (request_.size() >= head_end + 4 + length) break;
                }
                if (!wait_readable(20'000)) break;
                char buf[4096];
                const ssize_t n = read(conn, buf, sizeof buf);
                if (n <= 0) break;
                request_.append(buf, static_cast<std::size_t>(n));
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n = write(conn, answer.data() + sent, answer.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
        }
        if (after == After::KeepOpen || silent) {
            // Until the client gives up (it closes) or the test ends.
            char buf[256];
            while (wait_readable(30'000) && read(conn, buf, sizeof buf) > 0) {
            }
        }
        close(conn);
    });
}

RawServer::~RawServer() {
    if (stop_pipe_[1] >= 0) {
        const char c = 1;
        (void)!write(stop_pipe_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0) close(fd);
}

std::string RawServer::request() {
    if (thread_.joinable()) thread_.join();
    return request_;
}

}  // namespace zanur::rendezvous::test
