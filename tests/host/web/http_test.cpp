// The web server's request reader and response heads, byte for byte.
#include <gtest/gtest.h>

#include "host/web/http_request.hpp"
#include "host/web/response.hpp"

namespace zanur::host::web {
namespace {

Request parsed(const std::string& head) {
    auto r = parse_request(head);
    EXPECT_TRUE(r) << head;
    return r ? std::move(r).value() : Request{};
}

TEST(HttpRequest, ReadsLineAndHeadersInOrderWithLowerCaseNames) {
    auto r = parsed("GET /a?b=c HTTP/1.1\r\nHost: x\r\nX-Two:  v 2 \r\nhost: second\r\n\r\n");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/a?b=c");
    EXPECT_FALSE(r.http10);
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[1].first, "x-two");
    EXPECT_EQ(header_value(r, "x-two"), "v 2");
    EXPECT_EQ(header_value(r, "host"), "x");  // the first of the name
    EXPECT_FALSE(header_value(r, "missing"));
    EXPECT_TRUE(parsed("GET / HTTP/1.0\r\n\r\n").http10);
}

TEST(HttpRequest, ValueBytesThatAreNotUtf8BecomeReplacementCharacters) {
    auto r = parsed("GET / HTTP/1.1\r\nx: a\xff" "b\r\n\r\n");
    EXPECT_EQ(header_value(r, "x"), "a\xEF\xBF\xBD" "b");
}

TEST(HttpRequest, SixtyFourHeadersAreReadAndSixtyFiveRefused) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 64; ++i) head += "h" + std::to_string(i) + ": v\r\n";
    EXPECT_TRUE(parse_request(head + "\r\n"));
    auto r = parse_request(head + "h64: v\r\n\r\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ParseError::TooManyHeaders);
}

TEST(HttpRequest, MalformedHeadsAreRefused) {
    const char* cases[] = {
        "GET /\r\n\r\n",                          // no version
        "GET / HTTP/2.0\r\n\r\n",                 // not HTTP/1.x
        "G(T / HTTP/1.1\r\n\r\n",                 // method not a token
        "GET  / HTTP/1.1\r\n\r\n",                // empty target
        "GET / HTTP/1.1\r\nno colon\r\n\r\n",
        "GET / HTTP/1.1\r\nbad name: v\r\n\r\n",
        "GET / HTTP/1.1\r\n folded: v\r\n\r\n",
        "GET / HTTP/1.1\r\nx: a\x01" "b\r\n\r\n",  // control character
        "GET / HTTP/1.1\r\nx: a\nb: c\r\n\r\n",   // bare line feed
    };
    for (const char* c : cases) EXPECT_FALSE(parse_request(c)) << c;
}

// A request head of exactly `size` bytes.
std::string head_of_size(std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nx: ", end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
}

// What the reader decides when the bytes arrive in pieces of `piece` bytes (0: in one read):
// it scans after every read, as the connection does, and stops at the first verdict.
HeadScan scan_as_read(const std::string& bytes, std::size_t piece) {
    std::string buffered;
    std::size_t at = 0;
    HeadScan scan;
    while (at < bytes.size()) {
        const std::size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
        buffered.append(bytes, at, n);
        at += n;
        scan = scan_head(buffered);
        if (scan.kind != HeadScan::Kind::NeedMore) return scan;
    }
    return scan;
}

TEST(HttpRequest, TheHeadLimitHoldsHoweverTheBytesArrive) {
    using Kind = HeadScan::Kind;
    const std::string long_line = "GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string small = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        Kind kind;
        std::size_t length;
    };
    const Case cases[] = {
        {"a 20 KB request line", long_line, Kind::TooLarge, 0},
        {"a head of exactly the limit", head_of_size(max_head_bytes), Kind::Complete, max_head_bytes},
        {"a head one byte over", head_of_size(max_head_bytes + 1), Kind::TooLarge, 0},
        {"a small head with a long one pipelined behind it", small + long_line, Kind::Complete, small.size()},
        {"one byte over without an end", std::string(max_head_bytes + 1, 'a'), Kind::TooLarge, 0},
        {"the limit without an end", std::string(max_head_bytes, 'a'), Kind::NeedMore, 0},
    };
    for (const auto& c : cases)
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            const auto scan = scan_as_read(c.bytes, piece);
            EXPECT_EQ(scan.kind, c.kind) << c.what << ", pieces of " << piece;
            EXPECT_EQ(scan.length, c.length) << c.what << ", pieces of " << piece;
        }
}

TEST(HttpRequest, PathOfOriginAndAbsoluteForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html?x=1#f", "/index.html"},
        {"http://host.example:80/index.html?q", "/index.html"},
        {"https://host.example", "/"},
        {"HTTP://host/a", "HTTP://host/a"},  // the scheme is matched exactly
        {"/a#b?c", "/a"},
    };
    for (const auto& [target, path] : cases) {
        Request r;
        r.target = target;
        EXPECT_EQ(request_path(r), path) << target;
    }
}

TEST(HttpRequest, KeepAliveRules) {
    const std::pair<const char*, bool> cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nconnection: keep-alive\r\nconnection: CLOSE\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", false},
        {"GET / HTTP/1.1\r\ncontent-length: 5\r\n\r\n", false},
        {"GET / HTTP/1.1\r\ncontent-length: 000\r\n\r\n", true},
        {"GET / HTTP/1.1\r\ncontent-length: 0\r\ncontent-length: 0\r\n\r\n", true},
        {"GET / HTTP/1.1\r\ncontent-length: 0, 00\r\n\r\n", true},
        {"GET / HTTP/1.1\r\ncontent-length: 7, 7\r\n\r\n", false},
    };
    for (const auto& [head, keep] : cases) EXPECT_EQ(keep_alive_allowed(parsed(head)), keep) << head;
}

// Every Content-Length of a head must be plain digits and name the same length; otherwise a
// body could be taken for the next request.
TEST(HttpRequest, ContentLengthsThatAreMalformedOrDifferAreRefused) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"", std::nullopt},
        {"content-length: 12\r\n", 12},
        {"content-length: 0012\r\nContent-Length: 12\r\n", 12},
        {"content-length: 12, 12 \r\n", 12},
        {"content-length: 18446744073709551615\r\n", 18'446'744'073'709'551'615u},
    };
    for (const auto& [fields, length] : cases) {
        const auto r = parse_request(std::string("GET / HTTP/1.1\r\n") + fields + "\r\n");
        ASSERT_TRUE(r) << fields;
        EXPECT_EQ(r.value().content_length, length) << fields;
    }
    const char* refused[] = {
        "content-length: 0\r\ncontent-length: 5\r\n",
        "content-length: 5\r\ncontent-length: 0\r\n",
        "content-length: 0, 5\r\n",
        "content-length: +0\r\n",
        "content-length: -0\r\n",
        "content-length: \r\n",
        "content-length: zero\r\n",
        "content-length: 0x5\r\n",
        "content-length: 5 5\r\n",
        "content-length: 5,\r\n",
        "content-length: 18446744073709551616\r\n",
    };
    for (const char* fields : refused) {
        const auto r = parse_request(std::string("GET / HTTP/1.1\r\n") + fields + "\r\n");
        ASSERT_FALSE(r) << fields;
        EXPECT_EQ(r.error(), ParseError::Malformed) << fields;
    }
}

TEST(HttpResponse, ErrorResponseBytes) {
    const std::string policy =
        "content-security-policy: default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
        "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws: wss:; worker-src 'self' blob:; "
        "object-src 'none'; base-uri 'self'; frame-ancestors 'none'\r\n";
    const std::string fixed =
        "x-content-type-options: nosniff\r\nx-frame-options: DENY\r\nreferrer-policy: no-referrer\r\n"
        "cross-origin-opener-policy: same-origin\r\ncross-origin-resource-policy: same-origin\r\n";
    EXPECT_EQ(error_response(404), "HTTP/1.1 404 Not Found\r\n" + fixed + policy +
                                       "content-type: text/plain; charset=utf-8\r\ncontent-length: 4\r\n"
                                       "connection: close\r\n\r\n404\n");
    EXPECT_EQ(error_response(405, {{"allow", "GET, HEAD"}}).substr(0, 33), "HTTP/1.1 405 Method Not Allowed\r\n");
    EXPECT_NE(error_response(405, {{"allow", "GET, HEAD"}}).find("connection: close\r\nallow: GET, HEAD\r\n\r\n405\n"),
              std::string::npos);
    EXPECT_EQ(reason_phrase(431), "Request Header Fields Too Large");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
}

TEST(HttpResponse, StyleNonceWidensOnlyStyleSource) {
    const auto head = response_head(200, std::string("abc="), {});
    EXPECT_NE(head.find("style-src 'self' 'nonce-abc='; img-src"), std::string::npos);
    EXPECT_EQ(head.find("nonce", head.find("img-src")), std::string::npos);
    EXPECT_TRUE(head.ends_with("frame-ancestors 'none'\r\n\r\n"));
}

}  // namespace
}  // namespace zanur::host::web
