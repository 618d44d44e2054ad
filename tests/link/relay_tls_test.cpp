// The relay's TLS server name, from the grant's address text or its explicit name.
#include <gtest/gtest.h>

#include "link/relay/server_name.hpp"

namespace zanur::link::relay {
namespace {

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

}  // namespace
}  // namespace zanur::link::relay
