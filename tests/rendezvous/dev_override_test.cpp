// The developer override: all or nothing, encrypted endpoints only, extra roots beside the
// system's, and the banner in its fixed order.
#include <gtest/gtest.h>

#include <map>

#include "rendezvous/dev_override.hpp"
#include "rendezvous/double/temp_dir.hpp"

namespace zanur::rendezvous {
namespace {

struct Run {
    RendezvousConfig before;
    RendezvousConfig after;
    std::vector<std::string> lines;
};

Run apply_with(const std::map<std::string, std::string>& vars) {
    Run run;
    run.before = default_config("1.0.41");
    run.after = run.before;
    EnvReader env = [&](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    apply_override(run.after, env, [&](std::string_view line) { run.lines.emplace_back(line); });
    return run;
}

bool unchanged(const Run& r) {
    return r.after.presence_url == r.before.presence_url && r.after.api_base == r.before.api_base &&
           r.after.observer == r.before.observer && r.after.udp_paths == r.before.udp_paths &&
           r.after.presence_tls == r.before.presence_tls && r.after.enroller == r.before.enroller;
}

const std::string refusal = "[zanur] SURCHARGE DU RENDEZ-VOUS IGNORÉE (production conservée) : ";
const std::string header = "[zanur] ATTENTION : configuration du rendez-vous surchargée (dev/test) :";

TEST(DevOverride, NothingSetNothingPrinted) {
    const auto r = apply_with({{"ZANUR_RDV_PRESENCE_URL", "   "}});
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(unchanged(r));
}

TEST(DevOverride, RefusalsKeepTheBuiltInConfiguration) {
    struct Row { std::map<std::string, std::string> vars; std::string text; };
    const std::vector<Row> rows = {
        {{{"ZANUR_RDV_PRESENCE_URL", "ws://127.0.0.1:9/v1/presence"}, {"ZANUR_RDV_API_URL", "https://ok/v0"}},
         "ZANUR_RDV_PRESENCE_URL doit commencer par wss:// (TLS obligatoire)"},
        {{{"ZANUR_RDV_API_URL", "http://127.0.0.1/v0"}}, "ZANUR_RDV_API_URL doit commencer par https:// (TLS obligatoire)"},
        {{{"ZANUR_RDV_API_URL", "HTTPS://h/v0"}}, "ZANUR_RDV_API_URL doit commencer par https:// (TLS obligatoire)"},
        {{{"ZANUR_RDV_UDP_PATHS", "TRUE"}}, "ZANUR_RDV_UDP_PATHS : valeur « TRUE » inconnue (0 ou 1)"},
        {{{"ZANUR_RDV_UDP_PATHS", " yes "}}, "ZANUR_RDV_UDP_PATHS : valeur « yes » inconnue (0 ou 1)"},
        {{{"ZANUR_RDV_CA_CERT", "/nonexistent/ca.pem"}},
         "ZANUR_RDV_CA_CERT : lecture de /nonexistent/ca.pem : No such file or directory"},
    };
    for (const auto& row : rows) {
        const auto r = apply_with(row.vars);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0], refusal + row.text);
        EXPECT_TRUE(unchanged(r));
    }
}

TEST(DevOverride, AllVariablesInFixedBannerOrder) {
    test::TempDir dir;
    const std::string ca = test::make_self_signed(dir, "ca", "Zanur Test CA");
    const auto r = apply_with({{"ZANUR_RDV_UDP_PATHS", "0"},
                               {"ZANUR_RDV_OBSERVER", "127.0.0.1:3479"},
                               {"ZANUR_RDV_API_URL", " https://127.0.0.1:8443/v0 "},
                               {"ZANUR_RDV_PRESENCE_URL", "wss://127.0.0.1:8443/v1/presence"},
                               {"ZANUR_RDV_CA_CERT", ca}});
    const std::vector<std::string> expected = {
        header,
        "[zanur]   ZANUR_RDV_CA_CERT=" + ca + " : 1 autorité(s) ajoutée(s)",
        "[zanur]   ZANUR_RDV_PRESENCE_URL=wss://127.0.0.1:8443/v1/presence",
        "[zanur]   ZANUR_RDV_API_URL=https://127.0.0.1:8443/v0",
        "[zanur]   ZANUR_RDV_OBSERVER=127.0.0.1:3479",
        "[zanur]   ZANUR_RDV_UDP_PATHS=0",
    };
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(r.after.presence_url, "wss://127.0.0.1:8443/v1/presence");
    EXPECT_EQ(r.after.api_base, "https://127.0.0.1:8443/v0");
    EXPECT_EQ(r.after.observer, "127.0.0.1:3479");
    EXPECT_FALSE(r.after.udp_paths);
    EXPECT_NE(r.after.presence_tls, r.before.presence_tls);
    EXPECT_EQ(r.after.presence_tls, r.after.relay_tls);
    EXPECT_EQ(r.after.presence_tls, r.after.api_tls);
    const auto* enroller = dynamic_cast<const ApiEnroller*>(r.after.enroller.get());
    ASSERT_TRUE(enroller);
    EXPECT_EQ(enroller->client().api_base, "https://127.0.0.1:8443/v0");
    EXPECT_EQ(enroller->client().tls, r.after.api_tls);
    EXPECT_EQ(r.after.platform, "windows");
}

TEST(DevOverride, OnlyCaKeepsUrlsAndRebuildsTheEnroller) {
    test::TempDir dir;
    const auto r = apply_with({{"ZANUR_RDV_CA_CERT", test::make_self_signed(dir, "ca", "CA")}});
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.after.presence_url, r.before.presence_url);
    EXPECT_EQ(r.after.api_base, r.before.api_base);
    const auto* enroller = dynamic_cast<const ApiEnroller*>(r.after.enroller.get());
    ASSERT_TRUE(enroller);
    EXPECT_NE(r.after.enroller, r.before.enroller);
    EXPECT_EQ(enroller->client().api_base, default_api_base());
    EXPECT_EQ(enroller->client().tls, r.after.api_tls);
}

TEST(DevOverride, OnlyApiUrlUsesTheBuiltInRoots) {
    const auto r = apply_with({{"ZANUR_RDV_API_URL", "https://127.0.0.1/v0"}});
    const auto* enroller = dynamic_cast<const ApiEnroller*>(r.after.enroller.get());
    ASSERT_TRUE(enroller);
    EXPECT_EQ(enroller->client().tls, r.before.api_tls);
    EXPECT_EQ(r.lines.size(), 2u);
}

TEST(LoadCaPem, BlocksCountedAndBrokenFilesRefused) {
    test::TempDir dir;
    const std::string a = test::read_file(test::make_self_signed(dir, "a", "A"));
    const std::string b = test::read_file(test::make_self_signed(dir, "b", "B"));
    const std::string key = test::read_file(dir / "a.key");
    const std::string two = dir / "two.pem";
    test::write_file(two, "comment line\n" + a + key + b);
    auto loaded = load_ca_pem(two);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->count, 2u);

    struct Row { std::string text; std::string error; };
    const std::string cut = b.substr(0, b.find("-----END CERTIFICATE-----"));
    std::string bad_base64 = a;
    bad_base64.insert(a.find('\n') + 1, "*");
    std::string not_der = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    const std::vector<Row> rows = {
        {a + cut, "ZANUR_RDV_CA_CERT : PEM tronqué"},
        {key, "ZANUR_RDV_CA_CERT : aucun certificat PEM trouvé"},
        {bad_base64, "ZANUR_RDV_CA_CERT : base64 invalide : "},
        {not_der, "ZANUR_RDV_CA_CERT : certificat refusé : "},
    };
    for (const auto& row : rows) {
        const std::string path = dir / "case.pem";
        test::write_file(path, row.text);
        auto r = load_ca_pem(path);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(row.error)) << r.error();
    }
}

}  // namespace
}  // namespace zanur::rendezvous
