#include "rendezvous/double/service_double.hpp"

#include <fcntl.h>
#include <sched.h>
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

namespace {

std::vector<std::string> double_command(const std::string& netns, const std::string& host, const TempDir& dir) {
    const std::string script = ZANUR_SOURCE_DIR "/tests/peers/rendezvous_double.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script, "--dir", dir.path().string(), "--host", host};
    if (!netns.empty()) argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", netns});
    return argv;
}

}  // namespace

// The first line names the ports; the double makes its certificates first (a few seconds at most).
ServiceDouble::ServiceDouble(std::string netns, std::string host)
    : netns_(std::move(netns)), host_(std::move(host)), child_(double_command(netns_, host_, dir_), std::chrono::seconds(60)) {
    boost::system::error_code ec;
    const auto v = boost::json::parse(child_.first_line(), ec);
    if (ec || !v.is_object()) return;
    const auto& o = v.get_object();
    api_port_ = static_cast<int>(o.at("api").as_int64());
    presence_port_ = static_cast<int>(o.at("presence").as_int64());
    observer_port_ = static_cast<int>(o.at("observer").as_int64());
    admin_port_ = static_cast<int>(o.at("admin").as_int64());
    ca_ = std::string(o.at("ca").as_string());
}

void ServiceDouble::stop() { child_.stop(); }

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
