// The update check against a stand-in update host over TLS on loopback: offers, silence, and
// the failure line for each kind of failure.
#include <gtest/gtest.h>

#include "common/log.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "app/update_check/check.hpp"
#include "app/update_check/signer.hpp"
#include "app/update_check/update_server.hpp"
#include "host/facts/os_kind.hpp"

namespace zanur::update_check {
namespace {

// This build's own manifest.
const std::string manifest_file = std::string(host::facts::build_platform) + ".json";

class UpdateCheckE2e : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    CheckSettings settings() const {
        CheckSettings s;
        s.source.host = server.host();
        s.source.key_hex = signer.key_hex();
        s.source.tls = server.client_tls();
        s.delay = std::chrono::milliseconds(0);
        s.timeout = std::chrono::seconds(15);
        return s;
    }
    void publish(const std::string& manifest) const { server.put_file(manifest_file, signer.envelope(manifest)); }
    std::optional<UpdateOffer> check(const CheckSettings& s) {
        return check_for_update(s, [this](std::string_view line) { lines.emplace_back(line); });
    }
    std::optional<UpdateOffer> check() { return check(settings()); }

    update_test::Signer signer;
    update_test::UpdateServer server;
    std::vector<std::string> lines;
};

constexpr std::string_view failure = "[zanur] mise à jour : vérification impossible : ";

TEST_F(UpdateCheckE2e, NewerVersionIsOfferedWithItsAsset) {
    publish(update_test::manifest_json(server.host(), "1.0.42-beta", std::string(64, 'c'), 99));
    const auto offer = check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "1.0.42-beta");
    EXPECT_EQ(offer->page, "https://" + server.host() + "/release");
    ASSERT_TRUE(offer->asset);
    EXPECT_EQ(offer->asset->size, 99u);
    // A Linux build asks for the Linux manifest and is offered the Linux program, never the
    // Windows one that the same release lists.
    EXPECT_EQ(offer->asset->url, "https://" + server.host() + "/files/zanur-support");
    EXPECT_TRUE(lines.empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("path").as_string(), "/updates/linux.json");
    EXPECT_EQ(requests[0].at("user_agent").as_string(), "ZanurSupport/1.0.41");
}

TEST_F(UpdateCheckE2e, NoOfferAndNoLineForSameOrOlderOrMissingProduct) {
    for (const char* version : {"1.0.41", "1.0.41+build7", "1.0.42.1", "release-1.0.42", ""}) {
        publish(update_test::manifest_json(server.host(), version));
        EXPECT_FALSE(check()) << version;
    }
    const std::string h = server.host();
    publish("{\"schema\":1,\"products\":{\"other\":{\"version\":\"9\",\"page\":\"https://" + h + "/\"}}}");
    EXPECT_FALSE(check());
    EXPECT_TRUE(lines.empty());
}

TEST_F(UpdateCheckE2e, NewerProductWithoutABuildForThisPlatformIsOfferedForItsPage) {
    const std::string h = server.host();
    publish("{\"schema\":1,\"products\":{\"support\":{\"version\":\"1.1\",\"page\":\"https://" + h + "/p\"}}}");
    const auto offer = check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "1.1");
    EXPECT_FALSE(offer->asset);
}

TEST(UpdateOffer, EachPlatformIsOfferedItsOwnBuild) {
    Product p;
    p.version = "2.0";
    p.page = "https://h/release";
    p.windows = Asset{"https://h/ZanurSupport.exe", std::string(64, 'a'), 1};
    p.platforms["linux"] = PlatformBuild{"2.1", 3, Asset{"https://h/zanur-support", std::string(64, 'b'), 2}};
    const struct {
        const char* platform;
        UpdateOffer expected;
    } cases[] = {
        {"windows", {"2.0", "https://h/release", p.windows}},
        {"linux", {"2.1", "https://h/release", p.platforms.at("linux").asset}},
        {"macos", {"2.0", "https://h/release", std::nullopt}},  // no build of its own: the page only
    };
    for (const auto& c : cases) EXPECT_EQ(offer_for(p, c.platform), c.expected) << c.platform;
    EXPECT_EQ(CheckSettings{}.platform, "linux");
}

TEST_F(UpdateCheckE2e, EachFailureIsOneLine) {
    const std::string h = server.host();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected_prefix;
    } cases[] = {
        {"foreign address in another product",
         [&] {
             publish("{\"schema\":1,\"products\":{\"a\":{\"version\":\"1\",\"page\":\"https://evil.example/\"},"
                     "\"support\":{\"version\":\"2\",\"page\":\"https://" + h + "/\"}}}");
         },
         "adresse refusée : https://evil.example/"},
        {"signed with another key",
         [&] {
             update_test::Signer other;
             server.put_file(manifest_file, other.envelope(update_test::manifest_json(h, "2.0")));
         },
         "signature du manifeste invalide"},
        {"body of 2 MiB", [&] { server.put_file(manifest_file, std::string(2 << 20, ' ')); }, "réponse trop longue"},
        {"not UTF-8", [&] { server.put_file(manifest_file, "{\"payload\":\"\xff\"}"); }, "réponse illisible"},
        {"error status", [&] { server.put_file(manifest_file + ".scenario", "s503always"); }, "réponse HTTP 503"},
    };
    for (const auto& c : cases) {
        lines.clear();
        c.arrange();
        EXPECT_FALSE(check()) << c.name;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].substr(0, failure.size() + c.expected_prefix.size()), std::string(failure) + c.expected_prefix)
            << c.name << ": " << lines[0];
    }
}

// In an English console the failure is said in English, the check's own words included.
TEST_F(UpdateCheckE2e, TheFailureSpeaksTheConsolesLanguage) {
    struct English {
        English() { log::set_language(log::Language::English); }
        ~English() { log::set_language(log::Language::French); }
    } english;
    update_test::Signer other;
    server.put_file(manifest_file, other.envelope(update_test::manifest_json(server.host(), "2.0")));
    EXPECT_FALSE(check());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[zanur] update: check failed: invalid manifest signature");
    lines.clear();
    server.put_file(manifest_file + ".scenario", "s503always");
    EXPECT_FALSE(check());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[zanur] update: check failed: HTTP answer 503");
}

TEST_F(UpdateCheckE2e, UntrustedCertificateAndSlowServerFail) {
    publish(update_test::manifest_json(server.host(), "2.0"));
    CheckSettings system_roots = settings();
    system_roots.source.tls = nullptr;  // the system's roots do not know the test CA
    EXPECT_FALSE(check(system_roots));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TLS"), std::string::npos) << lines[0];

    lines.clear();
    server.put_file(manifest_file + ".scenario", "slow");  // the answer comes after 3 s
    CheckSettings impatient = settings();
    impatient.timeout = std::chrono::seconds(1);
    EXPECT_FALSE(check(impatient));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("délai dépassé"), std::string::npos) << lines[0];
}

TEST_F(UpdateCheckE2e, SpawnedCheckDeliversOnItsChannel) {
    publish(update_test::manifest_json(server.host(), "1.0.50"));
    CheckSettings s = settings();
    s.delay = std::chrono::milliseconds(200);
    auto receiver = spawn_check(s);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        auto got = receiver.try_recv();
        if (got) {
            ASSERT_TRUE(got.value());
            EXPECT_EQ(got.value()->version, "1.0.50");
            break;
        }
        ASSERT_NE(got.error(), RecvError::closed);
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(UpdateManifestUrl, OnlyTheThreePlatforms) {
    EXPECT_EQ(manifest_url("windows", "h.example"), "https://h.example/updates/windows.json");
    EXPECT_EQ(manifest_url("linux", "h.example"), "https://h.example/updates/linux.json");
    EXPECT_EQ(manifest_url("macos", "h.example"), "https://h.example/updates/macos.json");
    EXPECT_FALSE(manifest_url("Windows", "h.example"));
    EXPECT_FALSE(manifest_url("", "h.example"));
}

}  // namespace
}  // namespace zanur::update_check
