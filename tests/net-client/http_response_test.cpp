// The answer reader and the chunk decoder over the cases that decide framing and errors.
#include <gtest/gtest.h>

#include <string>

#include "net-client/http_response.hpp"

namespace zanur::net_client {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string describe(const ParseOutcome& o) {
    if (std::holds_alternative<Incomplete>(o)) return "incomplete";
    if (auto* e = std::get_if<std::string>(&o)) return "error:" + *e;
    const auto& r = std::get<HttpResponse>(o);
    return std::to_string(r.status) + ":" + std::string(r.body.begin(), r.body.end());
}

struct Case {
    const char* name;
    std::string answer;
    std::string open;   // outcome while the stream is open
    std::string ended;  // outcome at the end of the stream
};

TEST(HttpResponse, FramingAndErrorsTable) {
    const std::vector<Case> cases = {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200:hello", "200:hello"},
        {"content-length extra bytes ignored", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloXYZ", "200:hello",
         "200:hello"},
        {"first content-length counts", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello",
         "200:he", "200:he"},
        {"content-length short", "HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nhello", "incomplete",
         "error:réponse incomplète"},
        {"content-length letters", "HTTP/1.1 200 OK\r\nContent-Length: 5a\r\n\r\nhello",
         "error:Content-Length illisible", "error:Content-Length illisible"},
        {"content-length plus", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nhello", "200:he", "200:he"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", "incomplete", "200:all of it"},
        {"204 until close", "HTTP/1.1 204 No Content\r\n\r\n", "incomplete", "204:"},
        {"no head end", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", "incomplete", "error:réponse incomplète"},
        {"http/2", "HTTP/2 200\r\n\r\n", "error:réponse non HTTP/1", "error:réponse non HTTP/1"},
        {"two spaces", "HTTP/1.1  200 OK\r\n\r\n", "error:statut illisible", "error:statut illisible"},
        {"no status", "HTTP/1.1\r\n\r\n", "error:statut illisible", "error:statut illisible"},
        {"status plus, no reason", "HTTP/1.1 +201\r\nContent-Length: 0\r\n\r\n", "201:", "201:"},
        {"status too large", "HTTP/1.1 65536 X\r\n\r\n", "error:statut illisible", "error:statut illisible"},
        {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "error:en-tête illisible",
         "error:en-tête illisible"},
        {"head not utf-8", "HTTP/1.1 200 OK\r\nX-Name: caf\xe9\r\nContent-Length: 0\r\n\r\n",
         "error:en-têtes illisibles", "error:en-têtes illisibles"},
        {"body any bytes", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xff\xfe", "200:\xff\xfe", "200:\xff\xfe"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", "200:hello",
         "200:hello"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nab\r\n0\r\n", "200:ab",
         "200:ab"},
        {"te without chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nab", "200:ab",
         "200:ab"},
        {"chunked cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "incomplete",
         "error:réponse incomplète"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "error:taille de bloc illisible", "error:taille de bloc illisible"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_response(bytes(c.answer), false)), c.open) << c.name;
        EXPECT_EQ(describe(parse_response(bytes(c.answer), true)), c.ended) << c.name;
    }
}

TEST(HttpResponse, HeadersTrimmedAndLowercasedInOrder) {
    const std::string answer = "HTTP/1.1 200 OK\r\n  X-Mixed-Case  :  Value Kept  \r\nEmpty:\r\nx-mixed-case: 2\r\n"
                               "Content-Length: 0\r\n\r\n";
    const auto r = std::get<HttpResponse>(parse_response(bytes(answer), false));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"x-mixed-case", "Value Kept"}, {"empty", ""}, {"x-mixed-case", "2"}, {"content-length", "0"}};
    EXPECT_EQ(r.headers, expected);
}

std::string describe_chunks(const ChunkOutcome& o) {
    if (std::holds_alternative<Incomplete>(o)) return "incomplete";
    if (auto* e = std::get_if<std::string>(&o)) return "error:" + *e;
    const auto& b = std::get<std::vector<std::uint8_t>>(o);
    return "body:" + std::string(b.begin(), b.end());
}

TEST(HttpChunks, DecoderTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5\r\nhello\r\n0\r\n", "body:hello"},
        {"5;name=value\r\nhello\r\n0\r\n", "body:hello"},
        {"+5\r\nhello\r\n0\r\n", "body:hello"},
        {" A \r\n0123456789\r\n0\r\n", "body:0123456789"},
        {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "body:abcde"},
        {"0\r\n", "body:"},
        {"5\r\nhello\r\n", "incomplete"},
        {"5\r\nhello", "incomplete"},
        {"5\r\nhel", "incomplete"},
        {"5", "incomplete"},
        {"", "incomplete"},
        {"5\r\nhelloXY0\r\n", "error:bloc mal terminé"},
        {"\r\n", "error:taille de bloc illisible"},
        {"+\r\n", "error:taille de bloc illisible"},
        {"-5\r\n", "error:taille de bloc illisible"},
        {"10000000000000000\r\n", "error:taille de bloc illisible"},
        {"\xff\r\n", "error:taille de bloc illisible"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(describe_chunks(decode_chunked(bytes(in))), expected) << in;
}

}  // namespace
}  // namespace zanur::net_client
