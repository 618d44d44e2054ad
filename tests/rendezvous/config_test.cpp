// The observer address, the default configuration and the identity record.
#include <gtest/gtest.h>

#include "presence/base64url.hpp"
#include "rendezvous/config.hpp"
#include "rendezvous/identity.hpp"

namespace zanur::rendezvous {
namespace {

TEST(ObserverAddr, FromPresenceUrlOrOverride) {
    RendezvousConfig c;
    c.presence_url = default_presence_url();
    EXPECT_EQ(observer_addr(c), std::string(default_presence_host) + ":3479");
    c.presence_url = "wss://[fd00::1]:8443/v1/presence";
    EXPECT_EQ(observer_addr(c), "[fd00::1]:3479");
    c.presence_url = "wss://192.0.2.7:8080/v1/presence";
    EXPECT_EQ(observer_addr(c), "192.0.2.7:3479");
    c.presence_url = "not a url";
    EXPECT_EQ(observer_addr(c), ":3479");
    c.observer = "observer-without-port";
    EXPECT_EQ(observer_addr(c), "observer-without-port");
}

TEST(DefaultConfig, SharesOneTlsConfiguration) {
    const auto c = default_config("1.0.41");
    EXPECT_EQ(c.presence_url, "wss://" + std::string(default_presence_host) + "/v1/presence");
    EXPECT_EQ(c.api_base, "https://" + std::string(default_api_host) + "/v0");
    EXPECT_EQ(c.platform, "windows");
    EXPECT_EQ(c.label, "Zanur Support");
    EXPECT_EQ(c.agent_version, "1.0.41");
    EXPECT_TRUE(c.presence_tls);
    EXPECT_EQ(c.presence_tls, c.relay_tls);
    EXPECT_EQ(c.presence_tls, c.api_tls);
    const auto* enroller = dynamic_cast<const ApiEnroller*>(c.enroller.get());
    ASSERT_TRUE(enroller);
    EXPECT_EQ(enroller->client().tls, c.api_tls);
    EXPECT_EQ(enroller->client().api_base, c.api_base);
    EXPECT_EQ(enroller->client().timeout, std::chrono::seconds(15));
    EXPECT_TRUE(c.udp_paths);
}

TEST(LocalAddrProbe, NeverLoopbackOrUnspecified) {
    for (const auto& a : local_addr_probe()) {
        EXPECT_FALSE(a.is_unspecified());
        EXPECT_NE(a.to_bytes()[0], 127);
    }
}

DeviceIdentity sample_identity() {
    DeviceIdentity id;
    for (std::size_t i = 0; i < id.seed.size(); ++i) id.seed[i] = static_cast<std::uint8_t>(0xF0 + i);
    id.device_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    id.short_id = "012345678";
    return id;
}

TEST(IdentityRecord, ExactTextAndRoundTrip) {
    const auto id = sample_identity();
    const std::string text = identity_to_json(id);
    EXPECT_EQ(text, "{\"seed\":\"" + presence::base64url_encode(id.seed) +
                        "\",\"device_id\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\",\"short_id\":\"012345678\"}");
    EXPECT_EQ(presence::base64url_encode(id.seed).size(), 43u);
    EXPECT_EQ(identity_from_json(text), id);
    // Other members and another order are accepted.
    const std::string shuffled = "{\"short_id\":\"012345678\",\"x\":[1.5],\"device_id\":\"" + id.device_id +
                                 "\",\"seed\":\"" + presence::base64url_encode(id.seed) + "\"}";
    EXPECT_EQ(identity_from_json(shuffled), id);
}

TEST(IdentityRecord, RefusedTexts) {
    const auto id = sample_identity();
    const std::string seed = presence::base64url_encode(id.seed);
    auto record = [](std::string s, std::string d, std::string sh) {
        return "{\"seed\":\"" + s + "\",\"device_id\":\"" + d + "\",\"short_id\":\"" + sh + "\"}";
    };
    std::array<std::uint8_t, 31> short_seed{};
    std::array<std::uint8_t, 33> long_seed{};
    std::string standard_alphabet = seed;
    for (char& c : standard_alphabet) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    ASSERT_NE(standard_alphabet, seed);  // the sample seed uses both URL-safe digits
    const std::vector<std::string> refused = {
        record(seed + "=", id.device_id, id.short_id),
        record(presence::base64url_encode(short_seed), id.device_id, id.short_id),
        record(presence::base64url_encode(long_seed), id.device_id, id.short_id),
        record(standard_alphabet, id.device_id, id.short_id),
        record(seed, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", id.short_id),
        record(seed, "0f1e2d3c4b5a69788796a5b4c3d2e1f0", id.short_id),
        record(seed, id.device_id, "01234567"),
        record(seed, id.device_id, "0123456789"),
        "", "[]", "42", "{\"seed\":1}", "{}",
    };
    for (const auto& text : refused) EXPECT_FALSE(identity_from_json(text)) << text;
}

TEST(IdentityRecord, DeviceKeyText) {
    EXPECT_EQ(device_key_text("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), "device:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
}

}  // namespace
}  // namespace zanur::rendezvous
