// The HTTP client, enrolment and rating over real sockets: a raw loopback server for answers a
// service would not send, and the service double (HTTPS with a test CA) for the real exchanges.
#include <gtest/gtest.h>

#include "net-client/http_post.hpp"
#include "net-client/tls_client.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/enroll.hpp"
#include "rendezvous/raw_server.hpp"
#include "rendezvous/rating.hpp"
#include "rendezvous/run_coroutine.hpp"
#include "rendezvous/double/service_double.hpp"

namespace zanur::rendezvous {
namespace {

using namespace std::chrono_literals;
using test::RawServer;
using test::run_coroutine;

ApiClient plain_client(std::uint16_t port, std::chrono::milliseconds timeout = 10s) {
    return ApiClient{"http://127.0.0.1:" + std::to_string(port) + "/v0", timeout, nullptr};
}

net_client::HttpResult post_to(const ApiClient& client, const std::string& path = "/x") {
    const std::string url = client.api_base + path;
    return run_coroutine(net_client::http_post(url, std::string("{}"), {}, client.tls, client.timeout));
}

std::string outcome(const net_client::HttpResult& r) {
    if (!r) return "error:" + r.error();
    return std::to_string(r->status) + ":" + std::string(r->body.begin(), r->body.end());
}

TEST(HttpClient, AnswersFromARawServer) {
    struct Row { const char* name; std::string answer; RawServer::After after; std::string expected; };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
    const std::string exact_head = "HTTP/1.1 200 OK\r\n\r\n";
    const std::vector<Row> rows = {
        {"length", head + "5\r\n\r\nhello", RawServer::After::KeepOpen, "200:hello"},
        {"chunked completes before close",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", RawServer::After::KeepOpen,
         "201:hello"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nbody to the end", RawServer::After::Close, "200:body to the end"},
        {"exactly 64 KiB", exact_head + std::string(65'536 - exact_head.size(), 'b'), RawServer::After::Close,
         "200:" + std::string(65'536 - exact_head.size(), 'b')},
        {"one byte more", exact_head + std::string(65'537 - exact_head.size(), 'b'), RawServer::After::Close,
         "error:réponse trop longue"},
        {"http/2 at close", "HTTP/2 200\r\n\r\n", RawServer::After::Close, "error:réponse non HTTP/1"},
        {"cut short", head + "10\r\n\r\nhello", RawServer::After::Close, "error:réponse incomplète"},
        {"bad chunk at close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", RawServer::After::Close,
         "error:taille de bloc illisible"},
        {"head not utf-8", "HTTP/1.1 200 OK\r\nX: \xe9\r\n\r\n", RawServer::After::Close, "error:en-têtes illisibles"},
    };
    for (const auto& row : rows) {
        RawServer server(row.answer, row.after);
        EXPECT_EQ(outcome(post_to(plain_client(server.port()))), row.expected) << row.name;
    }
}

TEST(HttpClient, TimeLimitOnSilentOrUnfinishedPeers) {
    {
        RawServer silent("", RawServer::After::KeepOpen, true);
        EXPECT_EQ(outcome(post_to(plain_client(silent.port(), 500ms))), "error:le service ne répond pas");
    }
    {
        // A malformed answer on a connection the peer keeps open is never reported: the limit ends it.
        RawServer open("HTTP/1.1  200 OK\r\n\r\n", RawServer::After::KeepOpen);
        EXPECT_EQ(outcome(post_to(plain_client(open.port(), 500ms))), "error:le service ne répond pas");
    }
}

TEST(HttpClient, TransportFailures) {
    std::uint16_t closed_port;
    {
        RawServer gone("", RawServer::After::Close);
        closed_port = gone.port();
    }
    EXPECT_EQ(outcome(post_to(plain_client(closed_port))), "error:réseau injoignable (connection refused)");
    EXPECT_EQ(outcome(post_to(ApiClient{"ftp://127.0.0.1/v0", 1s, nullptr})), "error:URL invalide");
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", RawServer::After::Close);
    // TLS towards a host that is no DNS name and no address.
    const ApiClient bad_name{"https://bad_name!:" + std::to_string(server.port()) + "/v0", 5s,
                             net_client::tls_client_config()};
    EXPECT_TRUE(outcome(post_to(bad_name)).starts_with("error:réseau injoignable")) << outcome(post_to(bad_name));
}

TEST(HttpClient, RatingRequestByteForByte) {
    RawServer server("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", RawServer::After::Close);
    const ApiClient client{"http://127.0.0.1:" + std::to_string(server.port()) + "/v0", 10s, nullptr};
    const std::string ticket = "tk-1", comment = "  Merci / très \"bien\"  ";
    auto r = run_coroutine(submit_rating(client, ticket, 4, comment));
    EXPECT_TRUE(r);
    const std::string body = R"({"ticket":"tk-1","rating":4,"comment":"Merci / très \"bien\""})";
    EXPECT_EQ(server.request(), "POST /v0/ratings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                    "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                                    "Content-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body);
}

TEST(Rating, StatusesAndRetry) {
    {
        RawServer server("HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n", RawServer::After::Close);
        auto r = run_coroutine(submit_rating(plain_client(server.port()), std::string("t"), 3, std::string()));
        ASSERT_FALSE(r);
        EXPECT_EQ(rating_error_text(r.error()), "évaluation refusée (HTTP 409)");
    }
    {
        auto r = run_coroutine(submit_rating(plain_client(1), std::string("t"), 0, std::string()));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (RatingError{"note hors de 1 à 5", std::nullopt}));
    }
    {
        // Two failed exchanges, 500 ms apart: the second failure's text.
        const auto start = std::chrono::steady_clock::now();
        auto r = run_coroutine(submit_rating(ApiClient{"no url", 1s, nullptr}, std::string("t"), 5, std::string()));
        ASSERT_FALSE(r);
        EXPECT_EQ(rating_error_text(r.error()), "URL invalide");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    }
}

class WithDouble : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()); }
    TlsConfig tls_with_test_ca() {
        auto loaded = load_ca_pem(service.ca_path());
        EXPECT_TRUE(loaded);
        return loaded ? loaded->tls : nullptr;
    }
    test::ServiceDouble service;
};

TEST_F(WithDouble, EnrolmentOverHttpsGivesAnIdentityTheServiceKnows) {
    const ApiClient client{service.api_base(), 15s, tls_with_test_ca()};
    OsRandom random;
    const std::string platform = "windows", label = "Zanur Support", version = "1.0.41";
    auto first = run_coroutine(enroll_anonymous(client, random, platform, label, version));
    ASSERT_TRUE(first) << first.error().text;
    auto second = run_coroutine(enroll_anonymous(client, random, platform, label, version));
    ASSERT_TRUE(second);
    EXPECT_NE(first->seed, second->seed);
    const auto state = service.state();
    const auto& devices = state.at("devices").as_object();
    ASSERT_TRUE(devices.contains(first->device_id));
    EXPECT_EQ(devices.at(first->device_id).as_string(), first->short_id);
    // Two enrolment requests with different idempotency keys.
    std::vector<std::string> keys;
    for (const auto& r : state.at("http_requests").as_array()) {
        const std::string text(r.as_string());
        if (const auto at = text.find("Idempotency-Key: "); at != std::string::npos)
            keys.push_back(text.substr(at + 17, 32));
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(WithDouble, ServiceRefusalsAndBadAnswers) {
    const ApiClient client{service.api_base(), 15s, tls_with_test_ca()};
    OsRandom random;
    const std::string p = "windows", l = "Zanur Support", v = "1.0.41";
    service.admin({{"cmd", "set"},
                   {"api_status", {{"path", "/v0/devices/anonymous/nonce"}, {"status", 429},
                                   {"headers", {{"Retry-After", "30"}}}, {"times", 1}}}});
    auto busy = run_coroutine(enroll_anonymous(client, random, p, l, v));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), (EnrollError{"trop de demandes depuis ce réseau, nouvel essai automatique", 30, 429}));

    service.admin({{"cmd", "set"},
                   {"api_status", {{"path", "/v0/devices/anonymous/nonce"}, {"status", 200},
                                   {"body", {{"nonce", "AAAA"}}}, {"times", 1}}}});
    auto bad_nonce = run_coroutine(enroll_anonymous(client, random, p, l, v));
    ASSERT_FALSE(bad_nonce);
    EXPECT_EQ(bad_nonce.error(), (EnrollError{"nonce invalide", std::nullopt, 200}));

    service.admin({{"cmd", "set"},
                   {"api_status", {{"path", "/v0/devices/anonymous"}, {"status", 201},
                                   {"body", {{"id", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}, {"short_id", "123456789"}}},
                                   {"times", 1}}}});
    auto incomplete = run_coroutine(enroll_anonymous(client, random, p, l, v));
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error(), (EnrollError{"enrôlement incomplet", std::nullopt, 201}));
}

TEST_F(WithDouble, TlsNeedsTheTestCa) {
    const ApiClient system_roots{service.api_base(), 15s, net_client::tls_client_config()};
    auto r = post_to(system_roots, "/ratings");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("TLS : ")) << r.error();
    const ApiClient with_ca{service.api_base(), 15s, tls_with_test_ca()};
    auto rating = run_coroutine(submit_rating(with_ca, std::string("ticket"), 5, std::string(" ok ")));
    EXPECT_TRUE(rating);
    const auto ratings = service.state().at("ratings").as_array();
    ASSERT_EQ(ratings.size(), 1u);
    EXPECT_EQ(ratings[0].as_object().at("comment").as_string(), "ok");
}

}  // namespace
}  // namespace zanur::rendezvous
