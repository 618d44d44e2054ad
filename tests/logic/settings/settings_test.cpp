#include "logic/settings/settings.hpp"

#include <gtest/gtest.h>

#include "logic/temp_dir.hpp"

namespace zanur::settings {
namespace {

class FixedClock final : public Clock {
public:
    std::int64_t now_ms() const override { return 0; }
};

// A store that counts saves and can be told to refuse them.
class ScriptedStore final : public SettingsStore {
public:
    std::optional<std::string> get(std::string_view key) const override { return inner.get(key); }
    StoreResult set(std::string_view key, std::string_view value) override {
        ++sets;
        if (fail) return err(std::string("disque plein"));
        return inner.set(key, value);
    }
    MemorySettingsStore inner;
    bool fail = false;
    int sets = 0;
};

Settings load_with(std::initializer_list<std::pair<const char*, const char*>> entries) {
    auto store = std::make_shared<MemorySettingsStore>();
    for (auto [k, v] : entries) (void)store->set(k, v);
    return load(store, std::make_shared<FixedClock>());
}

TEST(SettingsLoad, DefaultsWhenEmpty) {
    auto s = load_with({});
    EXPECT_TRUE(s.trusted_controllers.empty());
    EXPECT_EQ(s.locale, Locale::Fr);
    EXPECT_EQ(s.theme_mode, ThemeMode::System);
    EXPECT_EQ(s.password_lifetime, PasswordLifetime::ThirtyMinutes);
    EXPECT_FALSE(s.require_approval);
    EXPECT_TRUE(s.allow_exec);
    EXPECT_TRUE(s.mask_copied_password);
    EXPECT_FALSE(s.simulated_transport);
    EXPECT_EQ(s.default_permission, access::PermissionSet::all());
}

TEST(SettingsLoad, ExactCaseSensitiveRules) {
    struct Case {
        const char* key;
        const char* value;
        std::function<bool(const Settings&)> check;
    };
    const std::vector<Case> cases = {
        {"locale", "ar", [](auto& s) { return s.locale == Locale::Ar; }},
        {"locale", "en", [](auto& s) { return s.locale == Locale::En; }},
        {"locale", "de", [](auto& s) { return s.locale == Locale::Fr; }},
        {"locale", "EN", [](auto& s) { return s.locale == Locale::Fr; }},
        {"themeMode", "light", [](auto& s) { return s.theme_mode == ThemeMode::Light; }},
        {"themeMode", "dark", [](auto& s) { return s.theme_mode == ThemeMode::Dark; }},
        {"themeMode", "Dark", [](auto& s) { return s.theme_mode == ThemeMode::System; }},
        {"passwordLifetime", "fiveMinutes", [](auto& s) { return s.password_lifetime == PasswordLifetime::FiveMinutes; }},
        {"passwordLifetime", "perLaunch", [](auto& s) { return s.password_lifetime == PasswordLifetime::PerLaunch; }},
        {"passwordLifetime", "thirtyMinutes", [](auto& s) { return s.password_lifetime == PasswordLifetime::ThirtyMinutes; }},
        {"passwordLifetime", "", [](auto& s) { return s.password_lifetime == PasswordLifetime::ThirtyMinutes; }},
        {"passwordLifetime", "1", [](auto& s) { return s.password_lifetime == PasswordLifetime::ThirtyMinutes; }},
        {"requireApproval", "true", [](auto& s) { return s.require_approval; }},
        {"requireApproval", "True", [](auto& s) { return !s.require_approval; }},
        {"allowExec", "false", [](auto& s) { return !s.allow_exec; }},
        {"allowExec", "FALSE", [](auto& s) { return s.allow_exec; }},
        {"maskCopiedPassword", "false", [](auto& s) { return !s.mask_copied_password; }},
        {"maskCopiedPassword", "no", [](auto& s) { return s.mask_copied_password; }},
        {"debug.simulatedTransport", "true", [](auto& s) { return s.simulated_transport; }},
        {"debug.simulatedTransport", "1", [](auto& s) { return !s.simulated_transport; }},
        {"defaultPermission.exec", "false", [](auto& s) { return !s.default_permission.contains(access::Permission::Exec) && s.default_permission.contains(access::Permission::Ai); }},
        {"defaultPermission.files", "False", [](auto& s) { return s.default_permission.contains(access::Permission::Files); }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.check(load_with({{c.key, c.value}}))) << c.key << "=" << c.value;
}

TEST(SettingsFile, BooleanMemberIsIgnoredAndGoneAfterTheNextSave) {
    testing::TempDir dir;
    const auto path = dir / "settings.json";
    testing::write_file(path, R"({"allowExec": false, "locale": "de"})");
    auto store = FileSettingsStore::open(path);
    ASSERT_TRUE(store.ok());
    auto s = load(store.value(), std::make_shared<FixedClock>());
    EXPECT_TRUE(s.allow_exec);
    EXPECT_EQ(s.locale, Locale::Fr);
    ASSERT_TRUE(set_require_approval(s, true).ok());
    EXPECT_EQ(testing::read_file(path), "{\n  \"locale\": \"de\",\n  \"requireApproval\": \"true\"\n}");
}

TEST(SettingsSetters, StoreTheirTexts) {
    auto store = std::make_shared<MemorySettingsStore>();
    auto s = load(store, std::make_shared<FixedClock>());
    ASSERT_TRUE(set_allow_exec(s, false).ok());
    ASSERT_TRUE(set_mask_copied_password(s, false).ok());
    ASSERT_TRUE(set_theme_mode(s, ThemeMode::Dark).ok());
    ASSERT_TRUE(set_password_lifetime(s, PasswordLifetime::PerLaunch).ok());
    ASSERT_TRUE(set_default_permission(s, access::Permission::Clipboard, false).ok());
    EXPECT_EQ(store->get("allowExec"), std::optional<std::string>("false"));
    EXPECT_EQ(store->get("maskCopiedPassword"), std::optional<std::string>("false"));
    EXPECT_EQ(store->get("themeMode"), std::optional<std::string>("dark"));
    EXPECT_EQ(store->get("passwordLifetime"), std::optional<std::string>("perLaunch"));
    EXPECT_EQ(store->get("defaultPermission.clipboard"), std::optional<std::string>("false"));
    EXPECT_FALSE(s.default_permission.contains(access::Permission::Clipboard));

    auto reloaded = load(store, std::make_shared<FixedClock>());
    EXPECT_FALSE(reloaded.allow_exec);
    EXPECT_EQ(reloaded.theme_mode, ThemeMode::Dark);
    EXPECT_EQ(reloaded.password_lifetime, PasswordLifetime::PerLaunch);
    EXPECT_EQ(reloaded.default_permission, s.default_permission);
}

// The store's failure is reported; the choice holds for this run (what the engine and the
// screen were told) and is simply not kept for the next one.
TEST(SettingsSetters, AFailedSaveIsReportedAndHoldsForThisRunOnly) {
    auto store = std::make_shared<ScriptedStore>();
    auto s = load(store, std::make_shared<FixedClock>());
    store->fail = true;
    auto r = set_require_approval(s, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "disque plein");
    EXPECT_TRUE(s.require_approval);
    EXPECT_FALSE(set_default_permission(s, access::Permission::Exec, false).ok());
    EXPECT_FALSE(s.default_permission.contains(access::Permission::Exec));
    EXPECT_FALSE(set_theme_mode(s, ThemeMode::Light).ok());
    EXPECT_EQ(s.theme_mode, ThemeMode::Light);

    store->fail = false;
    const auto next_run = load(store, std::make_shared<FixedClock>());
    EXPECT_FALSE(next_run.require_approval);
    EXPECT_TRUE(next_run.default_permission.contains(access::Permission::Exec));
    EXPECT_EQ(next_run.theme_mode, ThemeMode::System);
}

TEST(TrustedControllers, ParsesValidElementsAndSkipsTheRest) {
    const std::string text =
        R"([{"addedAt":"2025-03-01T08:05:09.042Z","id":"a","name":"Ana"},)"
        R"({"addedAt":"2025-03-01T08:05:09.042+01:00","id":"b","name":"offset"},)"
        R"({"addedAt":"2025-03-01T08:05:09Z","id":"","name":"empty id"},)"
        R"({"addedAt":"2025-03-01T08:05:09Z","id":"c"},)"
        R"({"addedAt":5,"id":"d","name":"number"},)"
        R"("not an object",)"
        R"({"name":"Ana again","addedAt":"2025-03-01T08:05:09Z","id":"a","extra":1}])";
    auto list = parse_trusted_controllers(text);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (TrustedController{"a", "Ana", 1'740'816'309'042}));
    EXPECT_EQ(list[1], (TrustedController{"a", "Ana again", 1'740'816'309'000}));

    EXPECT_TRUE(parse_trusted_controllers("{}").empty());
    EXPECT_TRUE(parse_trusted_controllers("[").empty());
}

TEST(TrustedControllers, StoredFormIsCompactAndReadsBack) {
    std::vector<TrustedController> list = {{"dev-1", "Zoé \"Z\"", 1'740'816'309'042}, {"dev-2", "", 0}};
    const auto text = serialize_trusted_controllers(list);
    EXPECT_EQ(text,
              R"([{"addedAt":"2025-03-01T08:05:09.042Z","id":"dev-1","name":"Zoé \"Z\""},)"
              R"({"addedAt":"1970-01-01T00:00:00.000Z","id":"dev-2","name":""}])");
    EXPECT_EQ(parse_trusted_controllers(text), list);
}

TEST(TrustedControllers, RevokeRemovesEveryMatchAndWritesOnlyWhenSomethingWent) {
    auto store = std::make_shared<ScriptedStore>();
    (void)store->inner.set("trustedControllers",
                           serialize_trusted_controllers({{"a", "1", 0}, {"b", "2", 0}, {"a", "3", 0}}));
    auto s = load(store, std::make_shared<FixedClock>());
    ASSERT_EQ(s.trusted_controllers.size(), 3u);

    ASSERT_TRUE(revoke_trusted_controller(s, "unknown").ok());
    EXPECT_EQ(store->sets, 0);

    // A revocation that cannot be saved still holds for this run.
    store->fail = true;
    EXPECT_FALSE(revoke_trusted_controller(s, "a").ok());
    ASSERT_EQ(s.trusted_controllers.size(), 1u);
    EXPECT_EQ(load(store, std::make_shared<FixedClock>()).trusted_controllers.size(), 3u);

    store->fail = false;
    s = load(store, std::make_shared<FixedClock>());
    ASSERT_TRUE(revoke_trusted_controller(s, "a").ok());
    ASSERT_EQ(s.trusted_controllers.size(), 1u);
    EXPECT_EQ(s.trusted_controllers[0].id, "b");
    EXPECT_EQ(load(store, std::make_shared<FixedClock>()).trusted_controllers, s.trusted_controllers);
}

TEST(StripDevicePrefix, OnlyTheExactPrefixWithAnId) {
    EXPECT_EQ(strip_device_prefix("device:abc"), std::optional<std::string>("abc"));
    EXPECT_EQ(strip_device_prefix("device:"), std::nullopt);
    EXPECT_EQ(strip_device_prefix("Device:abc"), std::nullopt);
    EXPECT_EQ(strip_device_prefix("192.168.1.2"), std::nullopt);
}

}  // namespace
}  // namespace zanur::settings
