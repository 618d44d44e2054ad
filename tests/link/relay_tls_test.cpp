// The relay's TLS server name, and the client configuration checked against a local TLS
// server whose certificate the openssl command made for this test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>

#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/relay/server_name.hpp"
#include "link/relay/tls_client.hpp"

namespace zanur::link::relay {
namespace {

namespace fs = std::filesystem;

TEST(RelayServerName, FromTheAddressText) {
    const auto ip = [](const char* s) { return ServerName(boost::asio::ip::make_address(s)); };
    const auto dns = [](const char* s) { return ServerName(DnsName{s}); };
    const struct {
        const char* address;
        std::optional<std::string> name;
        ServerName expected;
    } good[] = {
        {"relay.example.net:443", std::nullopt, dns("relay.example.net")},
        {"relay.example.net", std::nullopt, dns("relay.example.net")},
        {"198.51.100.7:443", std::nullopt, ip("198.51.100.7")},
        {"198.51.100.7", std::nullopt, ip("198.51.100.7")},
        {"[2001:db8::7]:443", std::nullopt, ip("2001:db8::7")},
        {"198.51.100.7:443", std::string("relay.example.net"), dns("relay.example.net")},
    };
    for (const auto& c : good) {
        const auto r = parse_server_name(c.address, c.name);
        ASSERT_TRUE(r) << c.address;
        EXPECT_EQ(*r, c.expected) << c.address;
    }
    for (const char* bad : {"[2001:db8::7]", "bad name:443", "", ":443"}) {
        const auto r = parse_server_name(bad, std::nullopt);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(display_text(r.error()), "relay socket: invalid relay server name");
    }
    EXPECT_FALSE(parse_server_name("198.51.100.7:443", std::string("bad name")));
}

// A CA and a server certificate for "relay.test" and 127.0.0.1, made by the openssl command.
struct Certificates {
    Certificates() {
        dir = fs::temp_directory_path() / ("relay-tls-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string d = dir.string();
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=test-ca >/dev/null 2>&1 && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
            "-subj /CN=relay.test >/dev/null 2>&1 && "
            "printf 'subjectAltName=DNS:relay.test,IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf >/dev/null 2>&1 && "
            "openssl x509 -in ca.pem -outform der -out ca.der";
        ok = std::system(script.c_str()) == 0;
    }
    ~Certificates() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::vector<std::uint8_t> ca_der() const {
        std::ifstream in(dir / "ca.der", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
    bool ok = false;
};

// Accepts one TLS connection on loopback with the server certificate, in a thread.
struct OneShotTlsServer {
    explicit OneShotTlsServer(const Certificates& certs) {
        // A client that refuses the certificate closes at once; writing to it must not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, (certs.dir / "server.pem").c_str());
        SSL_CTX_use_PrivateKey_file(ctx, (certs.dir / "server.key").c_str(), SSL_FILETYPE_PEM);
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(listener, 1);
        thread = std::thread([this] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            SSL_accept(ssl);  // the client decides; a refused certificate ends it here
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        });
    }
    ~OneShotTlsServer() {
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
        SSL_CTX_free(ctx);
    }
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    std::uint16_t port = 0;
    std::thread thread;
};

// A blocking handshake against a fresh server; true when the client accepted the server.
bool client_handshake(const Certificates& certs, const TlsClientConfig& config, const ServerName& name) {
    OneShotTlsServer server(certs);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    SSL* ssl = SSL_new(config.get());
    SSL_set_fd(ssl, fd);
    bool accepted = apply_server_name(ssl, name) && SSL_connect(ssl) == 1;
    accepted = accepted && SSL_get_verify_result(ssl) == X509_V_OK;
    SSL_free(ssl);
    ::close(fd);
    return accepted;
}

TEST(RelayTls, VerifiesAgainstTheGivenRootsOnly) {
    const Certificates certs;
    ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
    const auto trusted = tls_client_config({certs.ca_der()});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_TRUE(client_handshake(certs, *trusted, DnsName{"relay.test"}));
    EXPECT_TRUE(client_handshake(certs, *trusted, boost::asio::ip::make_address("127.0.0.1")));
    // A certificate for another name, or another address, is refused.
    EXPECT_FALSE(client_handshake(certs, *trusted, DnsName{"other.test"}));
    EXPECT_FALSE(client_handshake(certs, *trusted, boost::asio::ip::make_address("127.0.0.2")));
    // No roots: no server is trusted, not even one the system's store would know.
    const auto empty = tls_client_config({});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(client_handshake(certs, *empty, DnsName{"relay.test"}));
}

TEST(RelayTls, RefusesARootThatIsNotACertificate) {
    EXPECT_FALSE(tls_client_config({{0x30, 0x03, 0x01, 0x02, 0x03}}));
}

}  // namespace
}  // namespace zanur::link::relay
