#include "app/update_check/update_server.hpp"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <boost/json/parse.hpp>

namespace zanur::update_test {

using rendezvous::test::read_file;
using rendezvous::test::run_shell;
using rendezvous::test::write_file;

TestPki::TestPki(const rendezvous::test::TempDir& dir)
    : ca_cert(dir / "ca.pem"), server_cert(dir / "server.pem"), server_key(dir / "server.key") {
    const std::string ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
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

net_client::TlsConfig TestPki::client_tls() const {
    const std::string der_path = ca_cert + ".der";
    if (!run_shell("openssl x509 -in '" + ca_cert + "' -outform DER -out '" + der_path + "' 2>/dev/null")) return nullptr;
    const std::string der = read_file(der_path);
    auto config = net_client::tls_client_config_with({std::vector<std::uint8_t>(der.begin(), der.end())});
    return config ? *config : nullptr;
}

namespace {

std::vector<std::string> server_command(const rendezvous::test::TempDir& dir, const TestPki& pki) {
    std::filesystem::create_directories(dir.path() / "files");
    return {"/usr/bin/python3", ZANUR_SOURCE_DIR "/tests/peers/update_server.py", "--dir", dir.path().string(),
            "--cert", pki.server_cert, "--key", pki.server_key};
}

}  // namespace

// The server ends when its input closes; its first line is "port N".
UpdateServer::UpdateServer() : pki_(dir_), child_(server_command(dir_, pki_), std::chrono::seconds(30)) {
    const std::string& line = child_.first_line();
    if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
}

void UpdateServer::put_file(const std::string& name, const std::string& bytes) const {
    write_file((dir_.path() / "files" / name).string(), bytes);
}

boost::json::array UpdateServer::requests() const {
    boost::json::array out;
    std::istringstream lines(read_file(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        boost::system::error_code ec;
        auto v = boost::json::parse(line, ec);
        if (!ec) out.push_back(std::move(v));
    }
    return out;
}

}  // namespace zanur::update_test
