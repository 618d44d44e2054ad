#include "rendezvous/double/service_double.hpp"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace zanur::rendezvous::test {

ServiceDouble::ServiceDouble(std::string netns, std::string host) : netns_(std::move(netns)), host_(std::move(host)) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = ZANUR_SOURCE_DIR "/tests/peers/rendezvous_double.py";
    const std::string dir = dir_.path().string();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (netns_.empty())
            execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir.c_str(), "--host", host_.c_str(),
                  static_cast<char*>(nullptr));
        else
            execl("/usr/sbin/ip", "ip", "netns", "exec", netns_.c_str(), "/usr/bin/python3", script.c_str(), "--dir",
                  dir.c_str(), "--host", host_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    // The first line names the ports; the double makes its certificates first (a few seconds at most).
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    boost::system::error_code ec;
    const auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) return;
    const auto& o = v.get_object();
    api_port_ = static_cast<int>(o.at("api").as_int64());
    presence_port_ = static_cast<int>(o.at("presence").as_int64());
    observer_port_ = static_cast<int>(o.at("observer").as_int64());
    admin_port_ = static_cast<int>(o.at("admin").as_int64());
    ca_ = std::string(o.at("ca").as_string());
}

ServiceDouble::~ServiceDouble() { stop(); }

void ServiceDouble::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

boost::json::object ServiceDouble::admin(const boost::json::object& request) const {
    if (netns_.empty()) return admin_here(request);
    // A thread of its own enters the namespace, so the caller's thread stays where it is.
    boost::json::object answer;
    std::thread inside([&] {
        const int fd = open(("/run/netns/" + netns_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        const bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) answer = admin_here(request);
    });
    inside.join();
    return answer;
}

boost::json::object ServiceDouble::admin_here(const boost::json::object& request) const {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address(host_), static_cast<unsigned short>(admin_port_)}, ec);
    if (ec) return {};
    const std::string text = boost::json::serialize(request) + "\n";
    asio::write(socket, asio::buffer(text), ec);
    if (ec) return {};
    asio::streambuf buf;
    asio::read_until(socket, buf, '\n', ec);
    if (ec) return {};
    std::string line(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    const auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) return {};
    return v.get_object();
}

bool ServiceDouble::wait_for(const std::function<bool(const boost::json::object&)>& done,
                             std::chrono::milliseconds limit) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (done(state())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done(state());
}

boost::json::array ServiceDouble::messages(std::string_view kind) const {
    boost::json::array out;
    const auto s = state();
    if (!s.contains("messages")) return out;
    for (const auto& entry : s.at("messages").as_array()) {
        const auto& msg = entry.as_object().at("msg").as_object();
        if (msg.contains("t") && msg.at("t").as_string() == kind) out.push_back(entry);
    }
    return out;
}

}  // namespace zanur::rendezvous::test
