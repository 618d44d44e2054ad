#include <gtest/gtest.h>

#include <limits>

#include "presence/codec.hpp"
#include "presence/session_rules.hpp"
#include "presence/temp_code_state.hpp"
#include "presence/wol_text.hpp"

namespace zanur::presence {
namespace {

TEST(SessionRules, PingPeriod) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {5, 5}, {300, 300}, {30, 30}, {4, 25}, {0, 25}, {301, 25}, {4294967295u, 25},
    };
    for (const auto& [interval, period] : cases) EXPECT_EQ(ping_period_seconds(interval), period) << interval;
}

TEST(SessionRules, ServiceClockDropsFractionsAndSaturates) {
    EXPECT_EQ(service_clock_seconds(1700000000, 0), 1700000000u);
    EXPECT_EQ(service_clock_seconds(1700000000, 999), 1700000000u);
    EXPECT_EQ(service_clock_seconds(1700000000, 2999), 1700000002u);
    EXPECT_EQ(service_clock_seconds(1700000000, -5000), 1700000000u);
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(service_clock_seconds(top - 1, 5000), top);
    EXPECT_EQ(service_clock_ms(1700000000, 1234), 1700000001234u);
    EXPECT_EQ(service_clock_ms(top / 10, 0), top);
    // A clock close to the integer bound makes the message unwritable rather than wrong.
    const Ping ping{.v = 1, .seq = 1, .ts = service_clock_seconds(9007199254740991ULL, 1000)};
    EXPECT_FALSE(to_canonical_json(ping).ok());
}

TEST(SessionRules, HelloCapabilities) {
    EXPECT_EQ(hello_caps(true, {}), (std::vector<std::string>{"quic", "relay-tcp", "relay-udp"}));
    EXPECT_EQ(hello_caps(false, {}), (std::vector<std::string>{"relay-tcp"}));
    const std::vector<std::string> extra = {"wol", "quic", "Zeta", "wol"};
    EXPECT_EQ(hello_caps(false, extra), (std::vector<std::string>{"Zeta", "quic", "relay-tcp", "wol"}));
}

TEST(TempCode, RequestsAcrossSessions) {
    TempCodeState state;
    EXPECT_FALSE(state.at_session_start());
    EXPECT_EQ(*to_canonical_json(state.switch_on()), R"({"t":"temp_code_request","v":1})");
    // Until a request has gone out, a new session asks for a fresh code again.
    state.request_handed(false);
    EXPECT_EQ(state.at_session_start(), (TempCodeRequest{.v = 1, .keep = false}));
    state.request_handed(true);
    ASSERT_TRUE(state.at_session_start());
    EXPECT_EQ(*to_canonical_json(*state.at_session_start()), R"({"keep":true,"t":"temp_code_request","v":1})");
    // Switching on again asks for a new code.
    EXPECT_FALSE(state.switch_on().keep);
    EXPECT_FALSE(state.at_session_start()->keep);
    EXPECT_EQ(*to_canonical_json(state.switch_off()), R"({"t":"temp_code_revoke","v":1})");
    EXPECT_FALSE(state.at_session_start());
}

TEST(WolTexts, AdapterForms) {
    EXPECT_EQ(mac_text({0, 26, 43, 60, 77, 94}), "00:1a:2b:3c:4d:5e");
    EXPECT_TRUE(is_mac_text(mac_text({0xff, 0, 0xab, 1, 2, 3})));
    EXPECT_EQ(network_text({192, 168, 1, 37}, 24), "192.168.1.0/24");
    EXPECT_EQ(network_text({172, 20, 200, 9}, 12), "172.16.0.0/12");
    EXPECT_EQ(network_text({10, 1, 2, 3}, 30), "10.1.2.0/30");
    EXPECT_TRUE(is_private_network_text(network_text({172, 31, 255, 1}, 20)));
    EXPECT_FALSE(wol_info_for({}));
    const std::vector<WolIface> list = {WolIface{.mac = std::nullopt, .net = "10.0.0.0/8", .kind = WolKind::Other}};
    const std::string text = *to_canonical_json(*wol_info_for(list));
    EXPECT_EQ(text, R"({"ifaces":[{"kind":"other","net":"10.0.0.0/8"}],"t":"wol_info","v":1})");
    EXPECT_EQ(std::get<WolInfo>(parse_message(text)->message).ifaces, list);
}

}  // namespace
}  // namespace zanur::presence
