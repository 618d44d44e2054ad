// The quic-go controller shim (tests/peers/quic_controller_shim), running: it carries a TCP
// controller's byte stream over a QUIC connection to the host and prints what it learns
// ("EXPORTER …", "SESSION port", "IMAGES port", "CLOSED code") one line each.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>

namespace zanur::test {

class QuicShim {
public:
    // `options`: more of the shim's options, such as "--local-ip 127.0.1.5".
    explicit QuicShim(std::uint16_t quic_port, const std::string& options = {}) {
        const std::string command = std::string(QUIC_CONTROLLER_SHIM) + " --limit 60s --addr 127.0.0.1:" +
                                    std::to_string(quic_port) + " " + options + " 2>&1";
        pipe_ = ::popen(command.c_str(), "r");
    }
    ~QuicShim() {
        if (pipe_) ::pclose(pipe_);
    }
    QuicShim(const QuicShim&) = delete;
    QuicShim& operator=(const QuicShim&) = delete;

    // Reads lines until one starts with `key `; its value, or empty at the end of the output.
    std::string value(const std::string& key) {
        char line[512];
        while (pipe_ && std::fgets(line, sizeof line, pipe_)) {
            std::string s(line);
            output += s;
            if (s.starts_with(key + " ")) return s.substr(key.size() + 1, s.find('\n') - key.size() - 1);
        }
        return {};
    }
    std::string output;

private:
    FILE* pipe_ = nullptr;
};

}  // namespace zanur::test
