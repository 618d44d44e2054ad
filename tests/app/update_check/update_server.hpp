// The stand-in update host of tests/peers/update_server.py, started for one test: a test CA, a
// certificate for "localhost", its files and its request log; and nginx, when installed,
// serving the same folder behind a connection cutter.
#pragma once

#include <string>
#include <vector>

#include <boost/json/array.hpp>

#include "net-client/tls_client.hpp"
#include "rendezvous/double/temp_dir.hpp"
#include "rendezvous/double/test_child.hpp"

namespace zanur::update_test {

// A test CA and a certificate for "localhost" signed by it, made by openssl.
struct TestPki {
    explicit TestPki(const rendezvous::test::TempDir& dir);
    std::string ca_cert, server_cert, server_key;
    // The client configuration that trusts the test CA (and the system's roots).
    net_client::TlsConfig client_tls() const;
};

class UpdateServer {
public:
    UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    bool ok() const { return port_ != 0; }
    // "localhost:<port>": the update host the tests hand the update code.
    std::string host() const { return "localhost:" + std::to_string(port_); }
    void put_file(const std::string& name, const std::string& bytes) const;
    // The requests received so far, in order.
    boost::json::array requests() const;
    net_client::TlsConfig client_tls() const { return pki_.client_tls(); }
    const rendezvous::test::TempDir& dir() const { return dir_; }

private:
    rendezvous::test::TempDir dir_;
    TestPki pki_;
    rendezvous::test::TestChild child_;
    int port_ = 0;
};

}  // namespace zanur::update_test
