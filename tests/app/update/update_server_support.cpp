#include "app/update/update_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/json/parse.hpp>

namespace zanur::update_test {

using rendezvous::test::read_file;
using rendezvous::test::run_shell;
using rendezvous::test::write_file;

TestPki::TestPki(const rendezvous::test::TempDir& dir)
    : ca_cert(dir.file("ca.pem")), server_cert(dir.file("server.pem")), server_key(dir.file("server.key")) {
    const std::string ca_key = dir.file("ca.key"), csr = dir.file("server.csr"), ext = dir.file("server.ext");
    write_file(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    const bool made =
        run_shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Zanur update test CA' "
                  "-keyout '" + ca_key + "' -out '" + ca_cert + "' 2>/dev/null") &&
        run_shell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=localhost' -keyout '" +
                  server_key + "' -out '" + csr + "' 2>/dev/null") &&
        run_shell("openssl x509 -req -in '" + csr + "' -CA '" + ca_cert + "' -CAkey '" + ca_key +
                  "' -CAcreateserial -days 2 -extfile '" + ext + "' -out '" + server_cert + "' 2>/dev/null");
    if (!made) throw std::runtime_error("openssl could not make the test certificates");
}

rendezvous_client::TlsConfig TestPki::client_tls() const {
    const std::string der_path = ca_cert + ".der";
    if (!run_shell("openssl x509 -in '" + ca_cert + "' -outform DER -out '" + der_path + "' 2>/dev/null")) return nullptr;
    const std::string der = read_file(der_path);
    auto config = rendezvous_client::tls_client_config_with({std::vector<std::uint8_t>(der.begin(), der.end())});
    return config ? *config : nullptr;
}

UpdateServer::UpdateServer() : pki_(dir_) {
    std::filesystem::create_directories(dir_.path() / "files");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = ZANUR_SOURCE_DIR "/tests/peers/update_server.py";
    const std::string dir = dir_.path().string();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir.c_str(), "--cert", pki_.server_cert.c_str(),
              "--key", pki_.server_key.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
}

UpdateServer::~UpdateServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the server ends when its input closes
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 30 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

void UpdateServer::put_file(const std::string& name, const std::string& bytes) const {
    write_file((dir_.path() / "files" / name).string(), bytes);
}

boost::json::array UpdateServer::requests() const {
    boost::json::array out;
    std::istringstream lines(read_file(dir_.file("requests.jsonl")));
    for (std::string line; std::getline(lines, line);) {
        boost::system::error_code ec;
        auto v = boost::json::parse(line, ec);
        if (!ec) out.push_back(std::move(v));
    }
    return out;
}

}  // namespace zanur::update_test
