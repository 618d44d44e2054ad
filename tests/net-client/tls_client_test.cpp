// The TLS client configurations and server names, checked against a local TLS server whose
// certificate the openssl command made for this test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>

#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/temp_dir.hpp"
#include "net-client/server_name.hpp"
#include "net-client/tls_client.hpp"

namespace zanur::net_client {
namespace {

// A CA and a server certificate for "server.test" and 127.0.0.1, made by the openssl command.
struct Certificates {
    Certificates() {
        const std::string d = dir.path().string();
        const std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=test-ca >/dev/null 2>&1 && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
            "-subj /CN=server.test >/dev/null 2>&1 && "
            "printf 'subjectAltName=DNS:server.test,IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf >/dev/null 2>&1 && "
            "openssl x509 -in ca.pem -outform der -out ca.der";
        ok = std::system(script.c_str()) == 0;
    }
    std::vector<std::uint8_t> ca_der() const {
        std::ifstream in(dir / "ca.der", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    test::TempDir dir{"tls-client"};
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
bool client_handshake(const Certificates& certs, const TlsConfig& config, const std::string& host) {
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
    SSL* ssl = SSL_new(config->native_handle());
    SSL_set_fd(ssl, fd);
    bool accepted = prepare_server_name(ssl, host) && SSL_connect(ssl) == 1;
    accepted = accepted && SSL_get_verify_result(ssl) == X509_V_OK;
    SSL_free(ssl);
    ::close(fd);
    return accepted;
}

TEST(TlsClient, EachConfigurationTrustsItsOwnRoots) {
    const Certificates certs;
    ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
    const auto only_test_ca = tls_client_config_only({certs.ca_der()});
    ASSERT_TRUE(only_test_ca) << only_test_ca.error().text;
    const auto system_and_test_ca = tls_client_config_with({certs.ca_der()});
    ASSERT_TRUE(system_and_test_ca) << system_and_test_ca.error().text;
    // No roots: no server is trusted, not even one the system's store would know.
    const auto no_roots = tls_client_config_only({});
    ASSERT_TRUE(no_roots);
    const struct {
        const char* what;
        TlsConfig config;
        const char* host;
        bool accepted;
    } cases[] = {
        {"only the test CA, by name", *only_test_ca, "server.test", true},
        {"only the test CA, by address", *only_test_ca, "127.0.0.1", true},
        {"system roots and the test CA", *system_and_test_ca, "server.test", true},
        // A certificate for another name, or another address, is refused.
        {"another name", *only_test_ca, "other.test", false},
        {"another address", *system_and_test_ca, "127.0.0.2", false},
        {"no roots", *no_roots, "server.test", false},
        {"the system's roots alone", tls_client_config(), "server.test", false},
        // Neither a DNS name nor an address: refused before any handshake.
        {"not a host name", *only_test_ca, "bad name", false},
    };
    for (const auto& c : cases) EXPECT_EQ(client_handshake(certs, c.config, c.host), c.accepted) << c.what;
}

// The system's roots are whatever the environment's certificate folder (hashed names) or
// bundle hold, looked up when a handshake needs them.
TEST(TlsClient, SystemRootsComeFromTheCertificateFolderOrTheNamedBundle) {
    const Certificates certs;
    ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
    const std::filesystem::path folder = certs.dir / "roots";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(certs.dir / "ca.pem", folder / "ca.pem");
    ASSERT_EQ(std::system(("openssl rehash '" + folder.string() + "' >/dev/null 2>&1").c_str()), 0);
    const struct {
        const char* variable;
        std::string value;
    } cases[] = {
        {"SSL_CERT_DIR", folder.string()},
        {"SSL_CERT_FILE", (certs.dir / "ca.pem").string()},
    };
    for (const auto& c : cases) {
        ::setenv(c.variable, c.value.c_str(), 1);
        const TlsConfig config = tls_client_config();
        // Nothing is read before a chain needs a root, and then only that root is kept.
        X509_STORE* store = SSL_CTX_get_cert_store(config->native_handle());
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 0) << c.variable;
        EXPECT_TRUE(client_handshake(certs, config, "server.test")) << c.variable;
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 1) << c.variable;
        const auto with_extra = tls_client_config_with({});
        ASSERT_TRUE(with_extra);
        EXPECT_TRUE(client_handshake(certs, *with_extra, "server.test")) << c.variable << " with extra roots";
        ::unsetenv(c.variable);
    }
}

// Looked up in the system's folder, the roots are those of the system's bundle, every one.
TEST(TlsClient, TheSystemFolderHoldsEveryRootOfTheSystemBundle) {
    const std::filesystem::path bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!std::filesystem::exists(bundle)) GTEST_SKIP() << "no system bundle (ca-certificates) on this machine";
    const TlsConfig config = tls_client_config();
    X509_STORE* store = SSL_CTX_get_cert_store(config->native_handle());
    X509_STORE_CTX* lookup = X509_STORE_CTX_new();
    ASSERT_TRUE(lookup && X509_STORE_CTX_init(lookup, store, nullptr, nullptr) == 1);
    FILE* in = std::fopen(bundle.c_str(), "r");
    ASSERT_TRUE(in);
    int roots = 0, found = 0;
    while (X509* root = PEM_read_X509(in, nullptr, nullptr, nullptr)) {
        ++roots;
        // Every certificate of that subject (a renewed root shares its predecessor's).
        if (STACK_OF(X509)* same = X509_STORE_CTX_get1_certs(lookup, X509_get_subject_name(root))) {
            for (int i = 0; i < sk_X509_num(same); ++i)
                if (X509_cmp(sk_X509_value(same, i), root) == 0) {
                    ++found;
                    break;
                }
            sk_X509_pop_free(same, X509_free);
        }
        X509_free(root);
    }
    std::fclose(in);
    X509_STORE_CTX_free(lookup);
    EXPECT_GT(roots, 0);
    EXPECT_EQ(found, roots);
}

TEST(TlsClient, RefusesARootThatIsNotACertificate) {
    const std::vector<std::vector<std::uint8_t>> garbage{{0x30, 0x03, 0x01, 0x02, 0x03}};
    for (const auto& config : {tls_client_config_only(garbage), tls_client_config_with(garbage)}) {
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind, TlsConfigError::Kind::Certificate);
    }
}

TEST(ServerName, DnsNamesByTheLabelRules) {
    const std::string longest_label(63, 'a');
    for (const std::string& good : std::vector<std::string>{"example.net", "a", "host_1.example", "x-y.z", longest_label})
        EXPECT_TRUE(is_dns_name(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", "-a.net", "a-.net", "a..net", ".net", "bad name",
                                                          "caf\xc3\xa9.net", longest_label + "a", std::string(254, 'a')})
        EXPECT_FALSE(is_dns_name(bad)) << bad;
}

}  // namespace
}  // namespace zanur::net_client
