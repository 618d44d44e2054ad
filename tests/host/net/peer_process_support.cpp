#include "host/net/peer_process_support.hpp"

#include <chrono>

#include "host/engine_fixture.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur::test {

StatusGenerator::StatusGenerator(const std::string& command) : pipe_(::popen(command.c_str(), "r")) {}

StatusGenerator::~StatusGenerator() {
    if (pipe_) ::pclose(pipe_);
}

std::optional<StatusGenerator::Status> StatusGenerator::next() {
    char line[256];
    while (pipe_ && std::fgets(line, sizeof line, pipe_)) {
        Status s;
        if (std::sscanf(line, "open %d most %d closed %d answered %d", &s.open, &s.most, &s.closed, &s.answered) == 4)
            return s;
        output += line;
    }
    return std::nullopt;
}

WebSocketRelay::WebSocketRelay(std::uint16_t host_port) {
    const std::string command =
        std::string(system_python) + " " + peers_dir() + "/ws_tcp_relay.py " + std::to_string(host_port);
    pipe_ = ::popen(command.c_str(), "r");
    char line[64];
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) (void)std::sscanf(line, "PORT %hu", &port_);
}

WebSocketRelay::~WebSocketRelay() {
    if (pipe_) ::pclose(pipe_);
}

namespace {

host::engine::HostPlatform served_platform(const TempFolder& folder) {
    fill_web_root(folder);
    auto platform = sim_platform();
    std::get<host::net::ListenSettings>(platform.listen).web_root = folder / "root";
    return platform;
}

}  // namespace

ServedHost::ServedHost(const std::string& name)
    : folder(name), host{start_engine(rt, fast_config(), served_platform(folder), accepting_loop())},
      password(first_password(rt, host.started.handle.events)) {}

RunningHost::~RunningHost() {
    using namespace std::chrono_literals;
    (void)host::engine::api::shutdown(std::move(started.handle), 3s);
}

}  // namespace zanur::test
