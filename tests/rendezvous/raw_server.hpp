// A one-connection TCP server on loopback that answers any request with fixed bytes, for the
// answers a real service would not send. It records the request it read.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace zanur::rendezvous::test {

class RawServer {
public:
    enum class After { Close, KeepOpen };
    // `answer` is written once the request head and its Content-Length body have arrived; with
    // `silent` nothing is read or written (a listener that never answers).
    RawServer(std::string answer, After after, bool silent = false);
    ~RawServer();
    std::uint16_t port() const { return port_; }
    // The request bytes, once the connection has ended.
    std::string request();

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
    int stop_pipe_[2] = {-1, -1};
};

}  // namespace zanur::rendezvous::test
