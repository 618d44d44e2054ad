// URL splitting, the Host header and the bytes of a POST request.
#include <gtest/gtest.h>

#include "net-client/http_post.hpp"
#include "net-client/url.hpp"

namespace zanur::net_client {
namespace {

TEST(HttpUrl, AcceptedForms) {
    struct Row { const char* url; const char* host; std::uint16_t port; const char* path; bool tls; const char* host_header; };
    const Row rows[] = {
        {"https://h/a/b", "h", 443, "/a/b", true, "h"},
        {"http://10.0.0.5:8080", "10.0.0.5", 8080, "/", false, "10.0.0.5:8080"},
        {"https://[::1]:8443/x?q=1", "::1", 8443, "/x?q=1", true, "[::1]:8443"},
        {"https://[::1]", "::1", 443, "/", true, "[::1]"},
        {"https://h:443/p", "h", 443, "/p", true, "h"},
        {"http://h:80", "h", 80, "/", false, "h"},
        {"https://h:80", "h", 80, "/", true, "h:80"},
        {"https://h:+8443/", "h", 8443, "/", true, "h:8443"},
        {"http://h:0/", "h", 0, "/", false, "h:0"},
    };
    for (const auto& r : rows) {
        const auto parsed = parse_url(r.url);
        ASSERT_TRUE(parsed) << r.url;
        EXPECT_EQ(parsed->host, r.host) << r.url;
        EXPECT_EQ(parsed->port, r.port) << r.url;
        EXPECT_EQ(parsed->path, r.path) << r.url;
        EXPECT_EQ(parsed->use_tls, r.tls) << r.url;
        EXPECT_EQ(host_header(*parsed), r.host_header) << r.url;
    }
}

TEST(HttpUrl, RefusedForms) {
    for (const char* url : {"HTTPS://h/", "ftp://h/", "wss://h/", "https://h:/", "https://:443/", "https://h:65536/",
                            "https://h:-1/", "https://[]:1/", "https://[::1/", "https://[::1]x/", "https://h:1a/",
                            "https:///path", "https://h:+/"})
        EXPECT_FALSE(parse_url(url)) << url;
}

TEST(HttpRequest, BytesInOrderWithExtraHeaders) {
    const auto url = *parse_url("https://api.example:8443/v0/devices");
    EXPECT_EQ(post_request_bytes(url, "", {}),
              "POST /v0/devices HTTP/1.1\r\nHost: api.example:8443\r\nContent-Type: application/json\r\n"
              "Accept: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(post_request_bytes(url, "{}", {{"Idempotency-Key", "k"}, {"X-B", "2"}}),
              "POST /v0/devices HTTP/1.1\r\nHost: api.example:8443\r\nContent-Type: application/json\r\n"
              "Accept: application/json\r\nContent-Length: 2\r\nConnection: close\r\nIdempotency-Key: k\r\n"
              "X-B: 2\r\n\r\n{}");
}

}  // namespace
}  // namespace zanur::net_client
